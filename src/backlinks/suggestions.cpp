/*
 * Asks one AI engine for places where a site can be listed and stores the usable ones as the
 * site's directories. start_suggestions goes through claim_suggestions, which marks the status
 * record running and packs suggest_directories_task as the run and put_back_suggest_status as the
 * release. The task reads the domains to skip and the blocked domains and sends suggestion_prompt.
 * It turns the answer into Suggestions with parse_suggestions, then filters and probes them in
 * store_places, inserting each place in its own transaction. Whatever happens, the task ends by
 * writing its final message into the status record.
 */
#include "backlinks/suggestions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "backlinks/blocked.hpp"
#include "backlinks/catalog.hpp"
#include "backlinks/own_directories.hpp"
#include "backlinks/suggest_status.hpp"
#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/fetch.hpp"
#include "core/log.hpp"
#include "core/run_start.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "mentions/engines.hpp"
#include "mentions/runs.hpp"

namespace kestrune::backlinks {

namespace {

using nlohmann::json;

// A member read for a Suggestion: absent and null are none; another type fails the element.
template <class T>
bool read_optional(const json* value, std::optional<T>& out) {
  if (value == nullptr || value->is_null()) return true;
  // For T = bool only a JSON boolean is accepted, and for the string members only a JSON string,
  // so "free": "yes" fails the whole element while "free": null leaves it none.
  if constexpr (std::is_same_v<T, bool>) {
    if (!value->is_boolean()) return false;
  } else {
    if (!value->is_string()) return false;
  }
  out = value->get<T>();
  return true;
}

std::optional<Suggestion> suggestion_of(const json& element) {
  // Pointers into element, one per member in the order of k_names. A null entry means the member
  // is absent, which only the object form can produce.
  const json* members[5] = {};
  if (element.is_object()) {
    static constexpr const char* k_names[5] = {"name", "submit_url", "category", "free", "notes"};
    for (int i = 0; i < 5; ++i) {
      const auto it = element.find(k_names[i]);
      if (it != element.end()) members[i] = &*it;
    }
  } else if (element.is_array() && element.size() == 5) {
    for (int i = 0; i < 5; ++i) members[i] = &element[static_cast<std::size_t>(i)];
  } else {
    return std::nullopt;
  }
  Suggestion s;
  if (members[0] == nullptr || members[1] == nullptr) return std::nullopt;
  if (!members[0]->is_string() || !members[1]->is_string()) return std::nullopt;
  s.name = members[0]->get<std::string>();
  s.submit_url = members[1]->get<std::string>();
  if (!read_optional(members[2], s.category) || !read_optional(members[3], s.free) ||
      !read_optional(members[4], s.notes))
    return std::nullopt;
  return s;
}

std::vector<std::string> read_domains(db::Pool& pool, std::string_view sql,
                                      std::optional<std::int64_t> site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  if (site_id) st.bind_all(*site_id);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// Whether the guarded fetch of `url` reaches a page worth keeping: any status below 400, and 401,
// 403 and 429 (pages that exist but keep robots out).
bool probe(const core::HttpClient& check_http, const std::string& url) {
  try {
    const auto page = core::fetch_page(check_http, url);
    // A 404 or 500 rejects the place, and a fetch that throws AppError counts as unreachable too.
    return page.status < 400 || page.status == 401 || page.status == 403 || page.status == 429;
  } catch (const core::AppError&) {
    return false;
  }
}

// Stores one place in one transaction with the check that the site is still there: gives false,
// storing nothing, when it is gone (deleted, perhaps registered again). A place the checks of
// add_directory refuse, or whose insert fails, is passed over.
bool store_place(db::Pool& pool, const db::Site& site, const NewDirectory& entry,
                 std::size_t& count) {
  try {
    auto conn = pool.acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    if (!db::site_unchanged(*conn, site)) return false;
    insert_site_directory(*conn, entry, "ai", site.id);
    tx.commit();
    // Counted only after the commit. A refused or failing insert falls to the empty handlers and
    // still returns true, so the loop goes on with the next place.
    ++count;
  } catch (const core::AppError&) {
  } catch (const core::DbError&) {
  }
  return true;
}

// The places stored for the site; counts a URL the site already held too.
std::size_t store_places(const core::AppState& state, const db::Site& site,
                         const core::Engine& engine, const std::vector<Suggestion>& places,
                         const std::vector<std::string>& skip,
                         const std::vector<std::string>& blocked) {
  std::size_t count = 0;
  // With 25 places in the answer only the first 20 are looked at, and places dropped by the checks
  // still use up that allowance.
  const std::size_t examined = std::min(places.size(), k_max_examined);
  for (std::size_t i = 0; i < examined; ++i) {
    const Suggestion& place = places[i];
    // Only an explicit false drops the place; an absent or null free keeps it.
    if (place.free == false) continue;
    const auto url = core::Url::parse(place.submit_url);
    if (!url || !url->has_host() || url->hostname().empty()) continue;
    // Comparisons use the normalized host, so the place's domain must differ from the site's own
    // and from every entry in skip.
    const std::string domain = core::normalize_domain(url->hostname());
    if (domain == site.domain) continue;
    if (std::find(skip.begin(), skip.end(), domain) != skip.end()) continue;
    // Blocked entries are also tested with is_covered_by_block, beyond the exact matches skip
    // already holds.
    if (std::any_of(blocked.begin(), blocked.end(),
                    [&](const std::string& b) { return is_covered_by_block(domain, b); }))
      continue;
    // The network probe comes last, so only places that passed every cheap check cost a fetch.
    if (!probe(*state.check_http, place.submit_url)) continue;
    NewDirectory entry;
    entry.name = place.name;
    entry.url = place.submit_url;
    entry.category = place.category;
    entry.cost = "free";
    // With notes "niche list" and engine perplexity, the stored note reads "niche list (suggested
    // by perplexity)". Without notes, none is set here.
    if (place.notes) entry.notes = fmt::format("{} (suggested by {})", *place.notes, engine.name);
    // The probe may take seconds: a site deleted meanwhile (its id perhaps taken by a new site)
    // gets nothing more.
    if (!store_place(*state.db, site, entry, count)) {
      db::log_site_gone(site, "backlink suggestions");
      break;
    }
  }
  return count;
}

std::string places_found(std::size_t count) {
  return fmt::format("{} new place{} found", count, count == 1 ? "" : "s");
}

}  // namespace

std::vector<Suggestion> parse_suggestions(std::string_view text) {
  // For "Sure: [{...}] Hope this helps" the slice is the bracketed part. An answer with two
  // separate arrays yields a slice that is not valid JSON, and so an empty result.
  const auto first = text.find('[');
  const auto last = text.rfind(']');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return {};
  const auto doc = json::parse(text.substr(first, last - first + 1), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<Suggestion> out;
  for (const auto& element : doc)
    if (auto s = suggestion_of(element)) out.push_back(std::move(*s));
  return out;
}

std::string suggestion_prompt(std::string_view domain, std::string_view about,
                              const std::vector<std::string>& skip) {
  const std::string_view cut = core::take_chars(core::trim_ws(about), k_max_about_chars);
  const std::string about_piece = cut.empty() ? "" : fmt::format(" ({})", cut);
  // Doubled braces are literal braces in fmt, so the JSON template reaches the engine with single
  // braces.
  return fmt::format(
      "I run {}{}. Find up to {} websites where it can be listed for free and earn a backlink: "
      "niche directories, curated lists, launch sites, review and comparison sites, communities "
      "and associations relevant to this exact niche. Only include places that exist today and "
      "accept free submissions. Skip these domains, they are already covered: {}.\n"
      "Answer with only a JSON array, no prose: [{{\"name\": \"\u2026\", \"submit_url\": "
      "\"https://\u2026\", \"category\": \"one of {}\", \"free\": true, \"notes\": \"why it fits, "
      "max 20 words\"}}]",
      domain, about_piece, k_suggestions_asked, fmt::join(skip, ", "),
      fmt::join(k_directory_categories, "|"));
}

const core::Engine* choose_suggestion_engine(const std::vector<core::Engine>& engines) {
  for (const auto& e : engines)
    if (e.name == "perplexity") return &e;
  for (const auto& e : engines)
    if (e.web_search) return &e;
  return engines.empty() ? nullptr : &engines.front();
}

std::string suggest_directories_task(const core::AppState& state, const db::Site& site,
                                     std::string_view about) {
  std::string message;
  try {
    const core::Engine* engine = choose_suggestion_engine(state.settings->engines);
    // Thrown inside the try, so that even this case ends as a "Suggestions failed" message in the
    // record.
    if (engine == nullptr) throw mentions::no_engines_error();
    std::vector<std::string> skip, blocked;
    try {
      skip = read_domains(*state.db,
                          "SELECT DISTINCT domain FROM directories WHERE site_id IS NULL OR "
                          "site_id = ?",
                          site.id);
      blocked = read_domains(*state.db, "SELECT domain FROM blocked_domains", std::nullopt);
    } catch (const core::DbError& e) {
      throw core::AppError(e);
    }
    // The prompt tells the engine to skip blocked domains as well as the known directories.
    skip.insert(skip.end(), blocked.begin(), blocked.end());
    const auto answer =
        mentions::ask_engine(*state.http, *engine, suggestion_prompt(site.domain, about, skip));
    message = places_found(
        store_places(state, site, *engine, parse_suggestions(answer.text), skip, blocked));
  } catch (...) {
    const std::string error = core::caught_error().text();
    core::log::warn("kestrune::api", "backlink suggestions failed",
                    {{"site", site.domain}, {"error", error}});
    message = "Suggestions failed: " + error;
  }
  // The write runs after every outcome, so the record stops counting as running before it goes
  // stale.
  try {
    finish_suggest_status(*state.db, site, message);
  } catch (...) {
    // The record stays running until it goes stale.
  }
  return message;
}

std::optional<core::ClaimedRun> claim_suggestions(core::AppState state, db::Site site,
                                                  std::string about) {
  // Checked before the claim, so no record is marked running when no engine can be asked.
  if (state.settings->engines.empty()) throw mentions::no_engines_error();
  std::optional<std::string> replaced;
  if (!try_start_suggest_status(*state.db, site.id, &replaced)) return std::nullopt;
  // The pool is taken out before state is moved into the run closure, so the release closure does
  // not depend on state.
  const auto pool = state.db;
  core::ClaimedRun::Steps steps;
  steps.name = "backlink suggestions";
  // The job logs and records its own failures; a job that never starts leaves the record as it
  // was before the claim.
  steps.release = [pool, site, replaced = std::move(replaced)](const std::string&) {
    put_back_suggest_status(*pool, site, replaced);
  };
  steps.run = [state = std::move(state), site = std::move(site), about = std::move(about)] {
    suggest_directories_task(state, site, about);
  };
  return core::ClaimedRun(std::move(steps));
}

core::StartOutcome start_suggestions(const core::AppState& state, db::Site site,
                                     std::string about) {
  return core::start_claimed(claim_suggestions(state, std::move(site), std::move(about)),
                             *state.tasks);
}

}  // namespace kestrune::backlinks
