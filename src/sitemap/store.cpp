#include "sitemap/store.hpp"

#include <nlohmann/json.hpp>

#include "db/kv.hpp"

namespace kestrune::sitemap {

std::string sitemap_key(std::int64_t site_id) { return "sitemap:" + std::to_string(site_id); }

std::optional<std::string> stored_sitemap_url(db::Pool& pool, std::int64_t site_id) {
  auto value = db::kv_get(pool, sitemap_key(site_id));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::vector<std::string> latest_good_run_sitemaps(db::Pool& pool, std::int64_t site_id) {
  std::optional<std::string> text;
  {
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT sitemaps FROM sitemap_runs WHERE site_id = ? AND finished_at IS NOT NULL AND "
        "error IS NULL ORDER BY id DESC LIMIT 1");
    st.bind_all(site_id);
    if (st.step()) text = st.get_opt_text(0);
  }
  std::vector<std::string> files;
  if (!text) return files;
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return files;
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    files.push_back(item.get<std::string>());
  }
  return files;
}

}  // namespace kestrune::sitemap
