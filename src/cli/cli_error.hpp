// The error in which a command fails, and its one use: the debug form printed after "Error: ".
#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <variant>

#include "core/caught.hpp"
#include "core/error.hpp"

namespace kestrune::cli {

class CliError : public std::exception {
 public:
  // A plain message written for the user, such as "unknown site foo (kestrune add-site foo)".
  static CliError message(std::string text) { return CliError(Payload(std::move(text))); }
  // The exception being handled, as a command error: CliError itself, or whatever
  // core::caught_error() makes of it. Call only inside a catch block.
  static CliError from_current_exception();

  explicit CliError(core::CaughtError e) : CliError(Payload(std::move(e))) {}

  // The debug form, always one line: for an AppError its variant and payload (Invalid("...")),
  // for a database error SQLite's own debug text alone, for a plain message (or a refused start's
  // or any other exception's text) the quoted text, for an I/O error Os { code, kind, message },
  // for a JSON error Json { id, message }.
  const std::string& debug() const { return m_debug; }
  const char* what() const noexcept override { return m_debug.c_str(); }

 private:
  using Payload = std::variant<core::CaughtError, std::string>;
  explicit CliError(Payload payload);

  Payload m_payload;
  std::string m_debug;
};

// Debug form of an operating-system error: Os { code: 98, kind: AddrInUse, message: "..." }.
std::string io_error_debug(const std::error_code& code);

}  // namespace kestrune::cli
