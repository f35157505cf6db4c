/*
 * Turns any caught failure into a CliError whose one-line debug text is built once, in the
 * constructor, from the error's kind. debug_of dispatches on the CaughtError variant and hands I/O
 * errors to io_error_debug, which names errno values through errno_kind. from_current_exception
 * rethrows the exception in flight to tell a CliError apart from anything else.
 */
#include "cli/cli_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "core/overload.hpp"

namespace kestrune::cli {

namespace {

// Codes not listed, including any non-errno value, map to "Uncategorized".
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

std::string debug_of(const core::CaughtError& caught) {
  return std::visit(
      core::Overload{
          [](const core::AppError& e) { return core::debug_app_error(e); },
          [](const core::DbError& e) { return e.debug(); },
          [](const core::HttpError& e) { return e.debug(); },
          [](const std::system_error& e) { return io_error_debug(e.code()); },
          [](const core::JsonLibraryError& e) {
            // Doubled braces print as literal braces, giving Json { id: ..., message: "..." }.
            return fmt::format("Json {{ id: {}, message: {} }}", e.id,
                               core::debug_quote(e.message));
          },
          [](const core::OtherError& e) { return core::debug_quote(e.message); },
          [](const core::UnknownError&) { return core::debug_quote("unknown error"); },
          [](const core::TaskRefused& e) { return core::debug_quote(e.what()); },
      },
      caught.payload());
}

}  // namespace

CliError::CliError(Payload payload) : m_payload(std::move(payload)) {
  // m_debug is filled here once, so debug() and what() return the same stored text for the
  // object's lifetime.
  if (const auto* caught = std::get_if<core::CaughtError>(&m_payload))
    m_debug = debug_of(*caught);
  else
    m_debug = core::debug_quote(std::get<std::string>(m_payload));
}

std::string io_error_debug(const std::error_code& code) {
  // Only the generic and system categories hold errno values that strerror and errno_kind can
  // name. Any other category prints its own name and message.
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
    // Rethrowing lets the catch clauses sort the exception by type, and a CliError is returned as
    // is, keeping its debug text.
    throw;
  } catch (const CliError& e) {
    return e;
  } catch (...) {
    return CliError(core::caught_error());
  }
}

}  // namespace kestrune::cli
