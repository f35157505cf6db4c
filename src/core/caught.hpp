// The exception in flight, caught once and held as a value, for the three places that report a
// failure: the admin API's answer, the command line's "Error: " line and the log line (and stored
// error) of background work. Each reads the case it needs; none re-catches by hand.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "core/error.hpp"

namespace kestrune::core {

// A failure of the JSON library (for example while writing a report): its error id and text.
struct JsonLibraryError {
  int id;
  std::string message;
};

// Any other std::exception: its what() text.
struct OtherError {
  std::string message;
};

// Something that is not a std::exception at all.
struct UnknownError {};

class CaughtError {
 public:
  using Payload = std::variant<AppError, DbError, HttpError, std::system_error, JsonLibraryError,
                               OtherError, UnknownError, TaskRefused>;

  explicit CaughtError(Payload payload) : m_payload(std::move(payload)) {}

  const Payload& payload() const { return m_payload; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&m_payload);
  }

  // The failure as an AppError: itself, a database or transport error wrapped, anything else
  // Invalid with its text ("unknown failure" for a non-exception).
  AppError to_app_error() const;
  // The one-line text of a background failure's log line and stored error: the AppError's display
  // text ("database: ...", "http: ...", "upstream 403: ..." or the message), otherwise what().
  std::string text() const;

 private:
  Payload m_payload;
};

// The exception being handled, as a value. Call only inside a catch block (or a function called
// from one); never throws.
CaughtError caught_error();

}  // namespace kestrune::core
