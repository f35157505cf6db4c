/*
 * Stores, lists and toggles a site's buyer prompts in the prompts table. Both add paths validate
 * the trimmed text, upsert it, then read the row back by site and text, because the upsert may
 * have updated an existing row instead of inserting one. Every query filters by site_id.
 */
#include "mentions/prompts.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/not_found.hpp"

namespace kestrune::mentions {

namespace {

// The trimmed text, when it is 5 to 500 characters long; else AppError Invalid.
std::string_view checked_prompt_text(std::string_view text) {
  const std::string_view trimmed = core::trim_ws(text);
  // Counted in characters, not bytes: "  hello  " trims to 5 characters and passes, while "hi!"
  // has 3 and fails.
  const std::size_t length = core::char_count(trimmed);
  if (length < 5 || length > 500) throw core::AppError::invalid("prompt must be 5–500 characters");
  return trimmed;
}

void insert_prompt(db::Connection& conn, std::int64_t site_id, std::string_view prompt) {
  // A text the site already has is not duplicated: the conflict only reactivates it, so its id and
  // created_at stay as they were.
  conn.execute(
      "INSERT INTO prompts (site_id, prompt, created_at) VALUES (?, ?, ?) "
      "ON CONFLICT(site_id, prompt) DO UPDATE SET active = 1",
      site_id, prompt, core::now_unix());
}

Prompt read_back_prompt(db::Connection& conn, std::int64_t site_id, std::string_view prompt) {
  auto st = conn.prepare(
      "SELECT id, prompt, active, created_at FROM prompts WHERE site_id = ? AND prompt = ?");
  st.bind_all(site_id, prompt);
  if (!st.step()) throw db::row_not_found();
  return prompt_from_row(st);
}

}  // namespace

Prompt prompt_from_row(const db::Statement& row) {
  Prompt p;
  // Columns are looked up by name, so any SELECT that returns these four columns can feed this.
  p.id = row.get_int64(row.column_index("id"));
  p.prompt = row.get_text(row.column_index("prompt"));
  p.active = row.get_int64(row.column_index("active")) != 0;
  p.created_at = row.get_int64(row.column_index("created_at"));
  return p;
}

std::vector<Prompt> list_prompts(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, prompt, active, created_at FROM prompts WHERE site_id = ? ORDER BY id");
  st.bind_all(site_id);
  std::vector<Prompt> prompts;
  while (st.step()) prompts.push_back(prompt_from_row(st));
  return prompts;
}

bool has_active_prompt(db::Pool& pool, std::int64_t site_id) {
  for (const auto& p : list_prompts(pool, site_id))
    if (p.active) return true;
  return false;
}

Prompt add_prompt(db::Pool& pool, std::int64_t site_id, std::string_view text) {
  const std::string_view prompt = checked_prompt_text(text);
  // The insert and the read-back each on its own: a failed read-back leaves the row in place.
  try {
    auto conn = pool.acquire();
    insert_prompt(*conn, site_id, prompt);
    return read_back_prompt(*conn, site_id, prompt);
  } catch (const core::DbError& e) {
    // Only database errors are wrapped; the Invalid from checked_prompt_text is raised before the
    // try and passes through unchanged.
    throw core::AppError(e);
  }
}

Prompt add_prompt_capped(db::Pool& pool, std::int64_t site_id, std::string_view text) {
  try {
    auto conn = pool.acquire();
    std::string_view prompt;
    {
      // Counted and stored in one write transaction: simultaneous adds never pass the cap.
      db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
      {
        auto count = conn->prepare("SELECT COUNT(*) FROM prompts WHERE site_id = ?");
        count.bind_all(site_id);
        // The count includes inactive prompts and runs before text validation, so at the cap even
        // re-adding an existing text is refused.
        if (count.step() && count.get_int64(0) >= static_cast<std::int64_t>(k_max_prompts_per_site))
          throw core::AppError::invalid("at most 100 prompts per site");
      }
      prompt = checked_prompt_text(text);
      insert_prompt(*conn, site_id, prompt);
      tx.commit();
    }
    return read_back_prompt(*conn, site_id, prompt);
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
}

bool set_prompt_active(db::Pool& pool, std::int64_t site_id, std::int64_t id, bool active) {
  auto conn = pool.acquire();
  // True only when a row with this id belongs to this site; an id from another site gives false.
  return conn->execute("UPDATE prompts SET active = ? WHERE id = ? AND site_id = ?", active ? 1 : 0,
                       id, site_id) > 0;
}

bool delete_prompt(db::Pool& pool, std::int64_t site_id, std::int64_t id) {
  auto conn = pool.acquire();
  return conn->execute("DELETE FROM prompts WHERE id = ? AND site_id = ?", id, site_id) > 0;
}

}  // namespace kestrune::mentions
