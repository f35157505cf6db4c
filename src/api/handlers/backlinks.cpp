/*
 * Handles the backlink routes of one site. Each handler reads the "domain" path segment and
 * resolves it with require_site, which answers 404 for an unknown domain. It then calls the
 * backlinks module with the site or its id. The overview gathers four reads into one JSON answer:
 * the suggestion job's status, the directory rows, the site's authority and whether an Open
 * PageRank key is set. Adding a directory and starting suggestions parse their JSON bodies before
 * the site lookup.
 */
#include "api/handlers/backlinks.hpp"

#include <nlohmann/json.hpp>

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "backlinks/backlinks_json.hpp"
#include "backlinks/listing_check.hpp"
#include "backlinks/listings.hpp"
#include "backlinks/overview.hpp"
#include "backlinks/own_directories.hpp"
#include "backlinks/pages.hpp"
#include "backlinks/suggest_status.hpp"
#include "backlinks/suggestions.hpp"
#include "core/json.hpp"

namespace kestrune::api::handlers {

namespace {

using backlinks::NewDirectory;

// Maps each JSON key of a new directory to the NewDirectory member of the same name.
const RecordSpec<NewDirectory> k_new_directory = record<NewDirectory>(
    "NewDirectory",
    {field("name", &NewDirectory::name), field("url", &NewDirectory::url),
     field("category", &NewDirectory::category), field("notes", &NewDirectory::notes),
     field("cost", &NewDirectory::cost), field("link", &NewDirectory::link)});

// The optional suggestion body; only `about` is read from it.
struct SuggestBody {
  std::optional<std::string> about;
};
const RecordSpec<SuggestBody> k_suggest_body =
    record<SuggestBody>("SuggestBody", {field("about", &SuggestBody::about)});

}  // namespace

Response api_list_backlinks(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  const auto suggest = backlinks::read_suggest_status(*state.db, site.id);
  const auto rows = backlinks::list_directories(*state.db, site.id);
  // Authority is looked up by the site's domain, while the rows and the suggestion status are
  // looked up by its id.
  const auto site_authority = backlinks::get_site_authority(*state.db, site.domain);
  // This only tests that a key is present, not that the key works.
  const bool authority_configured = state.settings->openpagerank_key.has_value();
  return Response::json(200, backlinks::backlinks_overview_to_json(rows, site_authority,
                                                                   authority_configured, suggest));
}

Response api_check_listings(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  // The checks run inside this request, so the answer waits until every listing has been tried.
  const std::size_t checked = backlinks::check_site_listings(state, site);
  return Response::json(200, core::dump_json(nlohmann::json{{"checked", checked}}));
}

Response api_backlink_pages(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  return Response::json(
      200, backlinks::backlink_pages_to_json(backlinks::backlink_pages(*state.db, site)));
}

Response api_add_directory(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  // The body is parsed before require_site, so a malformed body is reported even when the domain
  // is unknown.
  const NewDirectory body = read_json(request, k_new_directory);
  const db::Site site = require_site(state, domain);
  const auto added = backlinks::add_custom_directory(*state.db, body, site.id);
  // Only LimitReached becomes an error; any other status answers 201 with the row that
  // add_custom_directory returned.
  if (added.status == backlinks::AddStatus::LimitReached)
    throw ApiError(422, std::string(backlinks::k_site_directories_limit_text));
  return Response::json(201, backlinks::directory_row_to_json(added.row));
}

Response api_suggest_directories(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const auto body = read_optional_json(request, k_suggest_body);
  db::Site site = require_site(state, domain);
  // A missing body and a body without "about" both give an empty text.
  std::string about = body && body->about ? *body->about : std::string();
  // The site and the text are moved into the job. Only the already_running outcome is refused, and
  // any other outcome answers 202.
  if (backlinks::start_suggestions(state, std::move(site), std::move(about)) ==
      core::StartOutcome::already_running)
    throw ApiError(409, "suggestions are already running");
  return Response::json(202, R"({"status":"started"})");
}

}  // namespace kestrune::api::handlers
