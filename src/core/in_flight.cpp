/*
 * Rethrows the exception being handled and maps it to display text: AppError first, then DbError
 * and HttpError through AppError, then std::exception.
 */
#include "core/in_flight.hpp"

#include <exception>

#include "core/error.hpp"

namespace kestrune::core {

std::string in_flight_error_text() {
  try {
    throw;
  } catch (const AppError& e) {
    return e.text();
  } catch (const DbError& e) {
    return AppError(e).text();
  } catch (const HttpError& e) {
    return AppError(e).text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace kestrune::core
