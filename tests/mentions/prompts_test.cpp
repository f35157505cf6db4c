// add_prompt: trimming, the character-count rule and re-adding an existing prompt.
#include "mentions/prompts.hpp"

#include <gtest/gtest.h>

#include "app/open_state.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"

namespace kestrune::mentions {
namespace {

class AddPromptTest : public ::testing::Test {
 protected:
  // Each test gets its own ":memory:" state with one site row, which prompts need as their parent.
  // Site id 999 has no row, which the database-failure test relies on.
  AddPromptTest() : m_state(app::open_state(core::Settings{}, ":memory:")) {
    auto conn = m_state.db->acquire();
    conn->execute("INSERT INTO sites (domain, created_at) VALUES ('example.com', 1)");
    m_site = conn->last_insert_rowid();
  }
  db::Pool& pool() { return *m_state.db; }
  std::int64_t site() const { return m_site; }

 private:
  // Declared before m_site and built first, because the constructor body already uses its
  // database.
  core::AppState m_state;
  std::int64_t m_site = 0;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Length counts characters of the trimmed text, not bytes. "€€" is 6 bytes but 2 characters and
// fails. Five owls are 20 bytes and 5 characters and pass. 500 euro signs (1500 bytes) pass. The
// ideographic and no-break spaces trim away to nothing.
TEST_F(AddPromptTest, LengthCountsCharactersOfTheTrimmedText) {
  struct Case {
    const char* label;
    std::string text;
    bool ok;
  } cases[] = {
      {"4 characters", " \tabcd\n", false},
      {"5 characters", "abcde", true},
      {"2 characters of 3 bytes", "€€", false},
      {"5 characters of 4 bytes", "🦉🦉🦉🦉🦉", true},
      {"500 characters of 3 bytes", repeat("€", 500), true},
      {"501 characters", repeat("a", 501), false},
      {"blank", "\u3000 \u00a0", false},
  };
  for (const auto& c : cases) {
    // A row that succeeds when it should fail breaks EXPECT_TRUE. A row that throws is checked
    // against the single range message.
    try {
      const Prompt p = add_prompt(pool(), site(), c.text);
      EXPECT_TRUE(c.ok) << c.label;
    } catch (const core::AppError& e) {
      EXPECT_FALSE(c.ok) << c.label << ": " << e.text();
      // The debug text pins both the Invalid variant and its wording.
      EXPECT_EQ(e.debug(), "Invalid(\"prompt must be 5–500 characters\")") << c.label;
    }
  }
}

TEST_F(AddPromptTest, StoresTrimmedTextAndReactivatesAnExistingPrompt) {
  // Tab, CR, LF and U+3000 are trimmed from both ends, but the inner double space stays.
  const Prompt first = add_prompt(pool(), site(), "\u3000\t which tool  is best?\r\n");
  EXPECT_EQ(first.prompt, "which tool  is best?");
  EXPECT_TRUE(first.active);
  {
    auto conn = pool().acquire();
    // Deactivating and backdating through SQL shows what a second add does to an existing row.
    conn->execute("UPDATE prompts SET active = 0, created_at = 3 WHERE id = ?", first.id);
  }
  const Prompt again = add_prompt(pool(), site(), "which tool  is best?");
  EXPECT_EQ(again.id, first.id);
  EXPECT_TRUE(again.active);
  // The existing row is reactivated in place: same id, its created_at kept rather than reset.
  EXPECT_EQ(again.created_at, 3);
  // A capital letter makes a new prompt, because texts match byte for byte.
  EXPECT_NE(add_prompt(pool(), site(), "Which tool  is best?").id, first.id) << "bytes compare";
}

TEST_F(AddPromptTest, DatabaseFailureIsTheDbVariant) {
  try {
    add_prompt(pool(), 999, "no such site here");  // the foreign key refuses it
    FAIL() << "expected a failure";
  } catch (const core::AppError& e) {
    // is_db tells a database failure apart from the Invalid length error.
    EXPECT_TRUE(e.is_db()) << e.debug();
  }
}

}  // namespace
}  // namespace kestrune::mentions
