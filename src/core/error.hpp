// The program's one error type and the errors of the database and HTTP layers it carries.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <variant>

namespace kestrune::core {

// A failure of the SQLite layer: the result code and SQLite's own message.
class DbError : public std::exception {
 public:
  DbError(int code, std::string message) : m_code(code), m_message(std::move(message)) {}
  int code() const { return m_code; }
  const std::string& message() const { return m_message; }
  const char* what() const noexcept override { return m_message.c_str(); }
  // Display text: SQLite's message (with the code when the message is empty).
  std::string display() const;
  // Debug form: Sqlite { code: 14, message: "unable to open database file" }.
  std::string debug() const;

 private:
  int m_code;
  std::string m_message;
};

// A failure of an outbound request (resolve, connect, TLS, time-out, send, body read).
// The description never holds the URL, its query string or a header.
class HttpError : public std::exception {
 public:
  HttpError(int code, std::string description)
      : m_code(code), m_description(std::move(description)) {}
  int code() const { return m_code; }
  const std::string& description() const { return m_description; }
  const char* what() const noexcept override { return m_description.c_str(); }
  std::string display() const { return m_description; }
  // Debug form: Transport { code: 28, description: "timed out" }.
  std::string debug() const;

 private:
  int m_code;
  std::string m_description;
};

// A start refused at a limit, starting nothing: a kind of run has its share running (and its queue
// full), the task pool is stopped, or the system refuses a new thread. The text says which, for
// the one who asked ("too many sitemap checks running (16); try again later"); the admin API
// answers it with 503 and Retry-After.
class TaskRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpstreamFailure {
  std::uint16_t status;
  std::string body;  // at most 500 characters of the answer
};

// AppError: Db, Http, Upstream or Invalid (in that order), thrown by the program's own code and
// caught at the edges (API answer, command runner, task wrapper).
class AppError : public std::exception {
 public:
  enum class Kind { Db, Http, Upstream, Invalid };

  static AppError db(DbError e) { return AppError(std::move(e)); }
  static AppError http(HttpError e) { return AppError(std::move(e)); }
  static AppError upstream(std::uint16_t status, std::string body) {
    return AppError(UpstreamFailure{status, std::move(body)});
  }
  static AppError invalid(std::string message) { return AppError(std::move(message)); }

  AppError(DbError e) : m_payload(std::move(e)) { m_text = fmt_text(); }
  AppError(HttpError e) : m_payload(std::move(e)) { m_text = fmt_text(); }

  Kind kind() const { return static_cast<Kind>(m_payload.index()); }
  bool is_db() const { return kind() == Kind::Db; }
  const DbError* db_error() const { return std::get_if<DbError>(&m_payload); }
  const HttpError* http_error() const { return std::get_if<HttpError>(&m_payload); }
  const UpstreamFailure* upstream_failure() const {
    return std::get_if<UpstreamFailure>(&m_payload);
  }

  // Display text: "database: {}", "http: {}", "upstream {}: {}" or the message itself.
  const std::string& text() const { return m_text; }
  const char* what() const noexcept override { return m_text.c_str(); }
  // Debug form: Db(..), Http(..), Upstream(403, "..."), Invalid("...").
  std::string debug() const;

 private:
  explicit AppError(UpstreamFailure u) : m_payload(std::move(u)) { m_text = fmt_text(); }
  explicit AppError(std::string message) : m_payload(std::move(message)) { m_text = fmt_text(); }
  std::string fmt_text() const;

  std::variant<DbError, HttpError, UpstreamFailure, std::string> m_payload;
  std::string m_text;
};

// The display text of an error (same as AppError::text()).
std::string fmt_app_error(const AppError& e);
// The debug form printed by the command line after "Error: ".
std::string debug_app_error(const AppError& e);

// A string between double quotes with \" \\ \n \r \t \0 escaped and \u{..} for every other
// control character, non-printable character and combining mark.
std::string debug_quote(std::string_view text);

}  // namespace kestrune::core
