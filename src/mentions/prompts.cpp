#include "mentions/prompts.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/not_found.hpp"

namespace kestrune::mentions {

namespace {

// The insert-or-reactivate and read-back of a text already trimmed and checked; two statements,
// each on its own, so a failed read-back leaves the stored row in place.
Prompt store_prompt(db::Pool& pool, std::int64_t site_id, std::string_view prompt) {
  try {
    auto conn = pool.acquire();
    conn->execute(
        "INSERT INTO prompts (site_id, prompt, created_at) VALUES (?, ?, ?) "
        "ON CONFLICT(site_id, prompt) DO UPDATE SET active = 1",
        site_id, prompt, core::now_unix());
    auto st = conn->prepare(
        "SELECT id, prompt, active, created_at FROM prompts WHERE site_id = ? AND prompt = ?");
    st.bind_all(site_id, prompt);
    if (!st.step()) throw db::row_not_found();
    return prompt_from_row(st);
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
}

}  // namespace

Prompt prompt_from_row(const db::Statement& row) {
  Prompt p;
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
  const std::string_view trimmed = core::trim_ws(text);
  const std::size_t length = core::char_count(trimmed);
  if (length < 5 || length > 500) throw core::AppError::invalid("prompt must be 5–500 characters");
  return store_prompt(pool, site_id, trimmed);
}

Prompt add_prompt_capped(db::Pool& pool, std::int64_t site_id, std::string_view text) {
  if (list_prompts(pool, site_id).size() >= k_max_prompts_per_site)
    throw core::AppError::invalid("at most 100 prompts per site");
  return add_prompt(pool, site_id, text);
}

bool set_prompt_active(db::Pool& pool, std::int64_t site_id, std::int64_t id, bool active) {
  auto conn = pool.acquire();
  return conn->execute("UPDATE prompts SET active = ? WHERE id = ? AND site_id = ?", active ? 1 : 0,
                       id, site_id) > 0;
}

bool delete_prompt(db::Pool& pool, std::int64_t site_id, std::int64_t id) {
  auto conn = pool.acquire();
  return conn->execute("DELETE FROM prompts WHERE id = ? AND site_id = ?", id, site_id) > 0;
}

}  // namespace kestrune::mentions
