// Places to list a site that an AI engine suggests: one prompt to one engine, in a detached job,
// whose answer is read as a JSON list of places; the free, new, reachable ones become directories
// of the site (source "ai"). The job reports through the site's suggestion status record.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/run_start.hpp"
#include "core/settings.hpp"
#include "db/sites.hpp"

namespace kestrune::backlinks {

// The prompt asks for this many places; at most k_max_examined of the answer are looked at.
inline constexpr std::size_t k_suggestions_asked = 15;
inline constexpr std::size_t k_max_examined = 20;
// Characters of the owner's description of the site that go into the prompt.
inline constexpr std::size_t k_max_about_chars = 600;

// One place as the engine proposed it.
struct Suggestion {
  std::string name;
  std::string submit_url;
  std::optional<std::string> category;
  std::optional<bool> free;  // false drops the place
  std::optional<std::string> notes;
};

// The places of an engine's answer: the text from the first "[" to the last "]" read as one JSON
// array, each element an object (unknown members ignored) or an array of the five members in
// declared order; an element without name or submit_url, or with a member of the wrong type, is
// skipped. Empty when there is no such array. Never fails.
std::vector<Suggestion> parse_suggestions(std::string_view text);

// The prompt for the site `domain`: `about` (trimmed, cut to 600 characters) in parentheses after
// the domain when not empty, and the domains to skip.
std::string suggestion_prompt(std::string_view domain, std::string_view about,
                              const std::vector<std::string>& skip);

// The engine the job asks: the first "perplexity", else the first with web search on, else the
// first. None when there is none.
const core::Engine* choose_suggestion_engine(const std::vector<core::Engine>& engines);

// The job: asks the engine, stores the places that pass and gives the final message ("{n} new
// place{s} found", or "Suggestions failed: {error}" after the warning "backlink suggestions
// failed" with `site` and `error`), which it also writes into the status record (a failing write
// is ignored). Once the site is gone (db::site_unchanged, checked in the transaction of each
// place's insert and of the record's write) it stores nothing more.
std::string suggest_directories_task(const core::AppState& state, const db::Site& site,
                                     std::string_view about);

// Claims a job of the site: Invalid no_engines_error() without engines; then, in one transaction
// (try_start_suggest_status), none while a job of the site is running, else the record marked
// running. The run is suggest_directories_task; one that never starts puts the record back as it
// was. Throws AppError (Db) when the record cannot be read or written.
std::optional<core::ClaimedRun> claim_suggestions(core::AppState state, db::Site site,
                                                  std::string about);

// Claims a job and starts it in the background; already_running changes nothing.
core::StartOutcome start_suggestions(const core::AppState& state, db::Site site, std::string about);

}  // namespace kestrune::backlinks
