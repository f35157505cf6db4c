// Buyer prompts: the questions a site's mention runs put to the AI engines (table `prompts`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace kestrune::mentions {

struct Prompt {
  std::int64_t id = 0;
  std::string prompt;
  bool active = true;
  std::int64_t created_at = 0;  // Unix seconds of the first time the text was stored
};

// Decodes the current row of a statement selecting id, prompt, active and created_at by name.
Prompt prompt_from_row(const db::Statement& row);

// How the 5–500 length rule counts a prompt: the admin API counts characters, the command line
// bytes of UTF-8 text.
enum class LengthUnit { Characters, Bytes };

// Stores `text` (valid UTF-8) for the site, trimmed of Unicode white space, or makes the site's
// existing prompt of that text active again (keeping its id and creation time); returns the stored
// row. Throws AppError: Invalid "prompt must be 5–500 characters" when the trimmed text is not 5
// to 500 `unit`s long, Db for a database failure (also when the row cannot be read back).
Prompt add_prompt(db::Pool& pool, std::int64_t site_id, std::string_view text,
                  LengthUnit unit = LengthUnit::Characters);

// The insert-or-reactivate and read-back of add_prompt for a text that the caller has already
// trimmed and checked. Throws AppError (Db).
Prompt store_prompt(db::Pool& pool, std::int64_t site_id, std::string_view prompt);

}  // namespace kestrune::mentions
