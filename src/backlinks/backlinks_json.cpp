/*
 * Converts backlink records to and from JSON text. Profiles map through the member-pointer table
 * from profile_fields, and a profile can be read from either an object or a positional array. Row
 * and link writers are templates over the JSON type: ordered_json keeps members in insertion
 * order, while plain json emits keys sorted. So directory_row_to_json keeps its field order, but
 * the rows inside the overview come out alphabetised. Readers return none on any shape they
 * refuse, except the suggest record reader, which falls back to defaults field by field.
 */
#include "backlinks/backlinks_json.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/json.hpp"

namespace kestrune::backlinks {

std::string profile_to_json(const Profile& profile) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // profile_fields pairs each name with a member pointer, and ordered_json writes the fields in
  // that table's order.
  for (const auto& f : profile_fields()) out[std::string(f.name)] = profile.*f.member;
  return core::dump_json(out);
}

std::optional<Profile> profile_from_json(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = core::parse_json_unique(text);
  } catch (const std::runtime_error&) {
    // A parse failure surfacing as std::runtime_error means none instead of an exception.
    return std::nullopt;
  }
  Profile profile;
  const auto& fields = profile_fields();
  if (doc.is_object()) {
    for (const auto& f : fields) {
      auto it = doc.find(std::string(f.name));
      // Absent keys keep the default value and unknown keys are ignored, but any listed key with a
      // non-string value refuses the whole profile.
      if (it == doc.end()) continue;
      if (!it->is_string()) return std::nullopt;
      profile.*f.member = it->get<std::string>();
    }
    return profile;
  }
  if (doc.is_array()) {
    // Array elements fill fields by position, so ["a"] sets only the first field; more elements
    // than fields is refused.
    if (doc.size() > fields.size()) return std::nullopt;
    for (std::size_t i = 0; i < doc.size(); ++i) {
      if (!doc[i].is_string()) return std::nullopt;
      profile.*fields[i].member = doc[i].get<std::string>();
    }
    return profile;
  }
  return std::nullopt;
}

namespace {

// Json is nlohmann::ordered_json for members in the order written, nlohmann::json for sorted keys.
template <class Json>
Json found_links_value(const std::vector<FoundLink>& links) {
  Json out = Json::array();
  for (const auto& link : links) {
    Json item = Json::object();
    item["url"] = link.url;
    item["rel"] = link.rel;
    item["anchor"] = link.anchor;
    out.push_back(std::move(item));
  }
  return out;
}

template <class Json>
Json directory_row_value(const DirectoryListing& d) {
  Json out = Json::object();
  out["id"] = d.id;
  out["name"] = d.name;
  out["url"] = d.url;
  out["domain"] = d.domain;
  out["category"] = d.category;
  out["cost"] = d.cost;
  out["link"] = d.link;
  // Optional fields become JSON null when empty through core::json_or_null.
  out["notes"] = core::json_or_null<Json>(d.notes);
  out["source"] = d.source;
  // authority goes through core::finite_or_null rather than json_or_null.
  out["authority"] = core::finite_or_null<Json>(d.authority);
  out["authority_rank"] = core::json_or_null<Json>(d.authority_rank);
  out["status"] = d.status;
  out["product"] = core::json_or_null<Json>(d.product);
  out["listing_url"] = core::json_or_null<Json>(d.listing_url);
  out["listing_notes"] = core::json_or_null<Json>(d.listing_notes);
  out["link_found"] = core::json_or_null<Json>(d.link_found);
  out["link_rel"] = core::json_or_null<Json>(d.link_rel);
  out["checked_at"] = core::json_or_null<Json>(d.checked_at);
  out["check_error"] = core::json_or_null<Json>(d.check_error);
  out["target_url"] = core::json_or_null<Json>(d.target_url);
  out["links"] = found_links_value<Json>(d.links);
  out["target_linked"] = core::json_or_null<Json>(d.target_linked);
  return out;
}

}  // namespace

std::string found_links_to_json(const std::vector<FoundLink>& links) {
  return core::dump_json(found_links_value<nlohmann::ordered_json>(links));
}

std::optional<std::vector<FoundLink>> found_links_from_json(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = core::parse_json_unique(text);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (!doc.is_array()) return std::nullopt;
  std::vector<FoundLink> links;
  links.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_object()) return std::nullopt;
    FoundLink link;
    // Each item needs all three keys as strings; one bad item refuses the whole list, and extra
    // keys are ignored.
    for (auto [name, member] :
         {std::pair{"url", &FoundLink::url}, std::pair{"rel", &FoundLink::rel},
          std::pair{"anchor", &FoundLink::anchor}}) {
      const auto it = item.find(name);
      if (it == item.end() || !it->is_string()) return std::nullopt;
      link.*member = it->get<std::string>();
    }
    links.push_back(std::move(link));
  }
  return links;
}

std::string directory_row_to_json(const DirectoryListing& d) {
  return core::dump_json(directory_row_value<nlohmann::ordered_json>(d));
}

std::string backlinks_overview_to_json(const std::vector<DirectoryListing>& rows,
                                       const std::optional<SiteAuthority>& site_authority,
                                       bool authority_configured, const SuggestStatus& suggest) {
  using nlohmann::json;
  json out = json::object();
  out["authority_configured"] = authority_configured;
  // Plain json sorts keys, so both the top level and each row value come out alphabetised.
  json& row_values = out["rows"] = json::array();
  for (const auto& row : rows) row_values.push_back(directory_row_value<json>(row));
  if (site_authority) {
    out["site_authority"] = json{{"checked_at", site_authority->checked_at},
                                 {"rank", core::json_or_null<json>(site_authority->rank)},
                                 {"score", core::finite_or_null<json>(site_authority->score)}};
  } else {
    out["site_authority"] = nullptr;
  }
  out["suggest_message"] = core::json_or_null<json>(suggest.message);
  out["suggesting"] = suggest.running;
  return core::dump_json(out);
}

std::string backlink_pages_to_json(const std::vector<BacklinkPage>& pages) {
  using nlohmann::json;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& page : pages) {
    json sources = json::array();
    // These are plain json objects, so the keys are emitted sorted, whatever order the initializer
    // uses.
    for (const auto& s : page.sources)
      sources.push_back({{"anchor", s.anchor},
                         {"id", s.id},
                         {"listing_url", core::json_or_null<json>(s.listing_url)},
                         {"name", s.name},
                         {"rel", s.rel}});
    json missing = json::array();
    for (const auto& m : page.missing)
      missing.push_back(
          {{"checked", m.checked}, {"id", m.id}, {"name", m.name}, {"status", m.status}});
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["page"] = page.page;
    item["live"] = page.live;
    item["dofollow"] = page.dofollow;
    item["sources"] = std::move(sources);
    item["missing"] = std::move(missing);
    item["clicks"] = page.clicks;
    item["impressions"] = page.impressions;
    // position is written through core::finite_or_null, like the directory authority.
    item["position"] = core::finite_or_null<nlohmann::ordered_json>(page.position);
    out.push_back(std::move(item));
  }
  return core::dump_json(out);
}

std::string suggest_record_to_json(const SuggestRecord& record) {
  return core::dump_json(nlohmann::json{
      {"at", record.at}, {"message", record.message.value_or("")}, {"running", record.running}});
}

std::optional<SuggestRecord> suggest_record_from_json(std::string_view text) {
  // The non-throwing parse marks bad text as discarded instead of throwing.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  SuggestRecord record;
  if (const auto at = doc.find("at"); at != doc.end())
    if (const auto value = core::json_int64(*at)) record.at = *value;
  if (const auto message = doc.find("message"); message != doc.end() && message->is_string())
    record.message = message->get<std::string>();
  if (const auto running = doc.find("running"); running != doc.end())
    record.running = running->is_boolean() && running->get<bool>();
  return record;
}

std::string blocked_domains_to_json(const std::vector<BlockedDomain>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["domain"] = row.domain;
    item["reason"] = core::json_or_null<nlohmann::ordered_json>(row.reason);
    item["created_at"] = row.created_at;
    out.push_back(std::move(item));
  }
  return core::dump_json(out);
}

}  // namespace kestrune::backlinks
