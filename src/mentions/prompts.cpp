#include "mentions/prompts.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/not_found.hpp"

namespace kestrune::mentions {

Prompt prompt_from_row(const db::Statement& row) {
  Prompt p;
  p.id = row.get_int64(row.column_index("id"));
  p.prompt = row.get_text(row.column_index("prompt"));
  p.active = row.get_int64(row.column_index("active")) != 0;
  p.created_at = row.get_int64(row.column_index("created_at"));
  return p;
}

Prompt add_prompt(db::Pool& pool, std::int64_t site_id, std::string_view text, LengthUnit unit) {
  const std::string_view trimmed = core::trim_ws(text);
  const std::size_t length = unit == LengthUnit::Bytes ? trimmed.size() : core::char_count(trimmed);
  if (length < 5 || length > 500) throw core::AppError::invalid("prompt must be 5–500 characters");
  return store_prompt(pool, site_id, trimmed);
}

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

}  // namespace kestrune::mentions
