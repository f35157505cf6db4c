/*
 * Rethrows the exception being handled and sorts it into one case of CaughtError's variant, so
 * each reporting place reads a value and does not catch again. to_app_error then folds every case
 * into an AppError, and text returns that AppError's display text.
 */
#include "core/caught.hpp"

#include <nlohmann/json.hpp>

#include "core/overload.hpp"

namespace kestrune::core {

namespace {

constexpr const char* k_unknown = "unknown failure";

}  // namespace

CaughtError caught_error() {
  try {
    // Rethrowing with no exception in flight calls std::terminate, so this may only run while a
    // catch block is active.
    throw;
  } catch (const AppError& e) {
    // The program's own types and the JSON library's exceptions all derive from std::exception, so
    // they are caught before that case; otherwise they would land in OtherError.
    return CaughtError(e);
  } catch (const DbError& e) {
    return CaughtError(e);
  } catch (const HttpError& e) {
    return CaughtError(e);
  } catch (const std::system_error& e) {
    return CaughtError(e);
  } catch (const TaskRefused& e) {
    return CaughtError(e);
  } catch (const nlohmann::json::exception& e) {
    return CaughtError(JsonLibraryError{e.id, e.what()});
  } catch (const std::exception& e) {
    return CaughtError(OtherError{e.what()});
  } catch (...) {
    return CaughtError(UnknownError{});
  }
}

AppError CaughtError::to_app_error() const {
  return std::visit(Overload{
                        [](const AppError& e) { return e; },
                        [](const DbError& e) { return AppError::db(e); },
                        [](const HttpError& e) { return AppError::http(e); },
                        [](const std::system_error& e) { return AppError::invalid(e.what()); },
                        [](const JsonLibraryError& e) { return AppError::invalid(e.message); },
                        [](const OtherError& e) { return AppError::invalid(e.message); },
                        [](const UnknownError&) { return AppError::invalid(k_unknown); },
                        [](const TaskRefused& e) { return AppError::invalid(e.what()); },
                    },
                    m_payload);
}

std::string CaughtError::text() const { return to_app_error().text(); }

}  // namespace kestrune::core
