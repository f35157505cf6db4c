#include "backlinks/own_directories.hpp"

#include <algorithm>

#include "backlinks/blocked.hpp"
#include "backlinks/catalog.hpp"
#include "backlinks/listing_updates.hpp"
#include "core/error.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "db/not_found.hpp"

namespace kestrune::backlinks {

namespace {

constexpr std::size_t k_max_name_chars = 120;
constexpr std::size_t k_max_notes_chars = 500;

std::string category_or_other(const std::optional<std::string>& category) {
  if (!category) return "other";
  const std::string_view trimmed = core::trim_ws(*category);
  const bool known = std::find(k_directory_categories.begin(), k_directory_categories.end(),
                               trimmed) != k_directory_categories.end();
  return known ? std::string(trimmed) : "other";
}

bool is_blocked(db::Connection& conn, std::string_view domain) {
  auto st = conn.prepare("SELECT domain FROM blocked_domains");
  while (st.step())
    if (is_covered_by_block(domain, st.get_text_view(0))) return true;
  return false;
}

}  // namespace

DirectoryListing add_directory(db::Pool& pool, const NewDirectory& entry, std::string_view source,
                               std::int64_t site_id) {
  const core::Url url = core::parse_http_url(entry.url);
  const auto name = clip_optional_text(entry.name, k_max_name_chars);
  if (!name) throw core::AppError::invalid("name is required");
  const std::string category = category_or_other(entry.category);
  const std::string domain = core::normalize_domain(url.hostname());
  {
    auto conn = pool.acquire();
    if (is_blocked(*conn, domain)) throw core::AppError::invalid(domain + " is blacklisted");
  }
  const std::string key = "site:" + std::to_string(site_id) + ":" + url.href();
  const std::string cost = validate_choice(entry.cost, k_directory_costs, "unknown");
  const std::string link = validate_choice(entry.link, k_directory_link_types, "unknown");
  const auto notes = clip_optional_text(entry.notes, k_max_notes_chars);

  std::int64_t id = 0;
  {
    auto conn = pool.acquire();
    conn->execute(
        "INSERT INTO directories (key, site_id, name, url, domain, category, cost, link, notes, "
        "source, created_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(key) DO NOTHING",
        key, site_id, *name, url.href(), domain, category, cost, link, notes, source,
        core::now_unix());
    auto st = conn->prepare("SELECT id FROM directories WHERE key = ?");
    st.bind_all(key);
    if (!st.step()) throw db::row_not_found();
    id = st.get_int64(0);
  }
  auto row = get_directory_row(pool, site_id, id);
  if (!row) throw db::row_not_found();
  return std::move(*row);
}

std::int64_t count_site_directories(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT COUNT(*) FROM directories WHERE site_id = ?");
  st.bind_all(site_id);
  return st.step() ? st.get_int64(0) : 0;
}

}  // namespace kestrune::backlinks
