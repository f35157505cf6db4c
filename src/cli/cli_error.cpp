#include "cli/cli_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kestrune::cli {

namespace {

const char* errno_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case EPIPE:
      return "BrokenPipe";
    case EEXIST:
      return "AlreadyExists";
    case EAGAIN:
      return "WouldBlock";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case EINTR:
      return "Interrupted";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENOMEM:
      return "OutOfMemory";
    default:
      return "Uncategorized";
  }
}

template <class T>
std::string debug_of(const T& payload) {
  if constexpr (std::is_same_v<T, core::AppError>) {
    return core::debug_app_error(payload);
  } else if constexpr (std::is_same_v<T, core::DbError> || std::is_same_v<T, core::HttpError>) {
    return payload.debug();
  } else if constexpr (std::is_same_v<T, std::system_error>) {
    return io_error_debug(payload.code());
  } else if constexpr (std::is_same_v<T, JsonFailure>) {
    return fmt::format("Json {{ id: {}, message: {} }}", payload.id,
                       core::debug_quote(payload.message));
  } else {
    return core::debug_quote(payload);
  }
}

}  // namespace

CliError::CliError(Payload payload) : m_payload(std::move(payload)) {
  m_debug = std::visit([](const auto& p) { return debug_of(p); }, m_payload);
}

std::string io_error_debug(const std::error_code& code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", code.value(),
                       errno_kind(code.value()), core::debug_quote(std::strerror(code.value())));
  }
  return fmt::format("Custom {{ category: {}, code: {}, message: {} }}",
                     core::debug_quote(code.category().name()), code.value(),
                     core::debug_quote(code.message()));
}

CliError CliError::from_current_exception() {
  try {
    throw;
  } catch (const CliError& e) {
    return e;
  } catch (const core::AppError& e) {
    return CliError(e);
  } catch (const core::DbError& e) {
    return CliError(e);
  } catch (const core::HttpError& e) {
    return CliError(e);
  } catch (const std::system_error& e) {
    return CliError(e);
  } catch (const nlohmann::json::exception& e) {
    return CliError(JsonFailure{e.id, e.what()});
  } catch (const std::exception& e) {
    return message(e.what());
  } catch (...) {
    return message("unknown error");
  }
}

}  // namespace kestrune::cli
