#include "backlinks/backlinks_json.hpp"

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/json.hpp"

namespace kestrune::backlinks {

std::string profile_to_json(const Profile& profile) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& f : profile_fields()) out[std::string(f.name)] = profile.*f.member;
  return core::dump_json(out);
}

std::optional<Profile> profile_from_json(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = core::parse_json_unique(text);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  Profile profile;
  const auto& fields = profile_fields();
  if (doc.is_object()) {
    for (const auto& f : fields) {
      auto it = doc.find(std::string(f.name));
      if (it == doc.end()) continue;
      if (!it->is_string()) return std::nullopt;
      profile.*f.member = it->get<std::string>();
    }
    return profile;
  }
  if (doc.is_array()) {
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

nlohmann::ordered_json found_links_value(const std::vector<FoundLink>& links) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& link : links) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["url"] = link.url;
    item["rel"] = link.rel;
    item["anchor"] = link.anchor;
    out.push_back(std::move(item));
  }
  return out;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string found_links_to_json(const std::vector<FoundLink>& links) {
  return core::dump_json(found_links_value(links));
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
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = d.id;
  out["name"] = d.name;
  out["url"] = d.url;
  out["domain"] = d.domain;
  out["category"] = d.category;
  out["cost"] = d.cost;
  out["link"] = d.link;
  out["notes"] = or_null(d.notes);
  out["source"] = d.source;
  out["authority"] = d.authority && std::isfinite(*d.authority)
                         ? nlohmann::ordered_json(*d.authority)
                         : nlohmann::ordered_json(nullptr);
  out["authority_rank"] = or_null(d.authority_rank);
  out["status"] = d.status;
  out["product"] = or_null(d.product);
  out["listing_url"] = or_null(d.listing_url);
  out["listing_notes"] = or_null(d.listing_notes);
  out["link_found"] = or_null(d.link_found);
  out["link_rel"] = or_null(d.link_rel);
  out["checked_at"] = or_null(d.checked_at);
  out["check_error"] = or_null(d.check_error);
  out["target_url"] = or_null(d.target_url);
  out["links"] = found_links_value(d.links);
  out["target_linked"] = or_null(d.target_linked);
  return core::dump_json(out);
}

std::string blocked_domains_to_json(const std::vector<BlockedDomain>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["domain"] = row.domain;
    item["reason"] = or_null(row.reason);
    item["created_at"] = row.created_at;
    out.push_back(std::move(item));
  }
  return core::dump_json(out);
}

}  // namespace kestrune::backlinks
