// Loading of .env files at start-up: variables that the process environment lacks are taken from
// up to four files, the real environment winning over every file and an earlier file over a later.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::cli {

// The names looked up, in this order, from the working directory upward.
inline constexpr std::string_view k_dotenv_names[] = {".env", "apps/web/.env", "../apps/web/.env",
                                                      "../../.env"};

struct DotenvPair {
  std::string name;
  std::string value;
};

// The pairs of a .env text in file order, up to the first line that does not parse or is not valid
// UTF-8 (that line and all after it are dropped). A leading byte-order mark is skipped; blank
// lines and "#" comments are skipped; a line is [export] NAME = value, where the value is bare
// (ended by the line or by " #"), in single quotes (literal) or in double quotes (with the
// escapes \n \r \t \" \\ \$); quoted values may span lines. No variable substitution.
std::vector<DotenvPair> parse_dotenv(std::string_view text);

// The file that `name` names when joined to `start` or to its nearest ancestor that has one as a
// regular file. A directory carrying the name is passed over; an error other than "does not
// exist" (for example a denied directory) ends the search with none.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start,
                                                 std::string_view name);

// Sets each variable that the environment does not hold as valid UTF-8 text; never overwrites one
// that it does.
void apply_dotenv(const std::vector<DotenvPair>& pairs);

// Finds, reads and applies each of k_dotenv_names from the working directory, in order. Every
// failure (no file, unreadable file, malformed line) is silent.
void load_dotenv_files();

}  // namespace kestrune::cli
