// The error in which a command fails, and its one use: the debug form printed after "Error: ".
#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <variant>

#include "core/error.hpp"

namespace kestrune::cli {

// A JSON library failure (for example while writing a report): its error id and description.
struct JsonFailure {
  int id;
  std::string message;
};

class CliError : public std::exception {
 public:
  // A plain message written for the user, such as "unknown site foo (kestrune add-site foo)".
  static CliError message(std::string text) { return CliError(Payload(std::move(text))); }
  // The exception being handled, as a command error: CliError itself, AppError, DbError,
  // HttpError, std::system_error (an I/O failure), a JSON library error; any other exception
  // becomes a plain message of its what() text. Call only inside a catch block.
  static CliError from_current_exception();

  explicit CliError(core::AppError e) : CliError(Payload(std::move(e))) {}
  explicit CliError(core::DbError e) : CliError(Payload(std::move(e))) {}
  explicit CliError(core::HttpError e) : CliError(Payload(std::move(e))) {}
  explicit CliError(std::system_error e) : CliError(Payload(std::move(e))) {}
  explicit CliError(JsonFailure e) : CliError(Payload(std::move(e))) {}

  // The debug form, always one line: for an AppError its variant and payload (Invalid("...")),
  // for a database error SQLite's own debug text alone, for a plain message the quoted text, for
  // an I/O error Os { code, kind, message }, for a JSON error Json { id, message }.
  const std::string& debug() const { return m_debug; }
  const char* what() const noexcept override { return m_debug.c_str(); }

 private:
  using Payload = std::variant<core::AppError, core::DbError, core::HttpError, std::system_error,
                               JsonFailure, std::string>;
  explicit CliError(Payload payload);

  Payload m_payload;
  std::string m_debug;
};

// Debug form of an operating-system error: Os { code: 98, kind: AddrInUse, message: "..." }.
std::string io_error_debug(const std::error_code& code);

}  // namespace kestrune::cli
