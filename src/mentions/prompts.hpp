// Buyer prompts: the questions a site's mention runs put to the AI engines (table `prompts`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::mentions {

struct Prompt {
  std::int64_t id = 0;
  std::string prompt;
  bool active = true;
  std::int64_t created_at = 0;  // Unix seconds of the first time the text was stored
};

// The most prompts the admin API lets a site hold (the command line applies no cap).
inline constexpr std::size_t k_max_prompts_per_site = 100;

// Decodes the current row of a statement selecting id, prompt, active and created_at by name.
Prompt prompt_from_row(const db::Statement& row);

// Every prompt of the site, active and inactive, in ascending id order. Throws DbError.
std::vector<Prompt> list_prompts(db::Pool& pool, std::int64_t site_id);

// Whether the site has at least one active prompt (the weekly job's test). Throws DbError.
bool has_active_prompt(db::Pool& pool, std::int64_t site_id);

// Stores `text` (valid UTF-8) for the site, trimmed of Unicode white space, or makes the site's
// existing prompt of that text active again (keeping its id and creation time); returns the stored
// row. Throws AppError: Invalid "prompt must be 5–500 characters" when the trimmed text is not 5
// to 500 characters (Unicode scalar values) long, Db for a database failure (also when the row
// cannot be read back). Applies no cap on the number of prompts.
Prompt add_prompt(db::Pool& pool, std::int64_t site_id, std::string_view text);

// add_prompt behind the admin API's cap: when the site already holds k_max_prompts_per_site
// prompts or more (active or not, counted before the text is looked at), throws AppError Invalid
// "at most 100 prompts per site" and stores nothing. The count and the insert share one write
// transaction, so simultaneous adds never pass the cap. Throws AppError Db for a database failure.
Prompt add_prompt_capped(db::Pool& pool, std::int64_t site_id, std::string_view text);

// Sets the active flag of the site's prompt `id`; false when the site has no such prompt (a row
// that already had the value counts as changed). Throws DbError.
bool set_prompt_active(db::Pool& pool, std::int64_t site_id, std::int64_t id, bool active);

// Deletes the site's prompt `id` and, by cascade, its stored mention results; false when the site
// has no such prompt. Throws DbError.
bool delete_prompt(db::Pool& pool, std::int64_t site_id, std::int64_t id);

}  // namespace kestrune::mentions
