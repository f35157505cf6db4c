// The one conversion of the exception in flight: each case kept as itself, and the text a
// background failure logs and stores.
#include "core/caught.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace kestrune::core {
namespace {

// caught_error is called inside the handler, while the exception is still in flight. A thrower
// that throws nothing raises logic_error, so that case cannot pass silently.
CaughtError catch_from(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return caught_error();
  }
  throw std::logic_error("nothing thrown");
}

TEST(CaughtError, KeepsEachCaseAndGivesTheBackgroundText) {
  struct {
    const char* label;
    std::function<void()> thrower;
    // The expected variant index, so each kind of exception is checked for keeping its own
    // alternative instead of being folded into another.
    std::size_t index;  // alternative of CaughtError::Payload
    std::string text;
    AppError::Kind kind;
  } cases[] = {
      {"app error", [] { throw AppError::upstream(403, "no"); }, 0, "upstream 403: no",
       AppError::Kind::Upstream},
      {"database error", [] { throw DbError(14, "unable to open database file"); }, 1,
       "database: unable to open database file", AppError::Kind::Db},
      {"transport error", [] { throw HttpError(28, "timed out"); }, 2, "http: timed out",
       AppError::Kind::Http},
      {"system error",
       [] { throw std::system_error(std::make_error_code(std::errc::broken_pipe), "write"); }, 3,
       std::system_error(std::make_error_code(std::errc::broken_pipe), "write").what(),
       AppError::Kind::Invalid},
      {"json library error", [] { auto value = nlohmann::json::parse("{"); }, 4, "",
       AppError::Kind::Invalid},
      {"other exception", [] { throw std::runtime_error("boom"); }, 5, "boom",
       AppError::Kind::Invalid},
      {"not an exception", [] { throw 7; }, 6, "unknown failure", AppError::Kind::Invalid},
      {"refused start", [] { throw TaskRefused("too many sitemap checks running (16)"); }, 7,
       "too many sitemap checks running (16)", AppError::Kind::Invalid},
  };
  // Every non-app kind, from system errors to a thrown int, becomes an Invalid AppError. Only the
  // text differs.
  for (const auto& c : cases) {
    const CaughtError caught = catch_from(c.thrower);
    EXPECT_EQ(caught.payload().index(), c.index) << c.label;
    // A parse error's text is the library's own message, which the case cannot spell out, so it is
    // compared with the stored message instead. Id 101 is the library's parse-error id.
    if (const auto* json = caught.get<JsonLibraryError>()) {
      EXPECT_EQ(json->id, 101) << c.label;
      EXPECT_EQ(caught.text(), json->message) << c.label;
    } else {
      EXPECT_EQ(caught.text(), c.text) << c.label;
    }
    EXPECT_EQ(caught.to_app_error().kind(), c.kind) << c.label;
  }
}

}  // namespace
}  // namespace kestrune::core
