#include "cli/site_commands.hpp"

#include <fmt/format.h>

#include "cli/cli_error.hpp"
#include "cli/output.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/not_found.hpp"
#include "mentions/prompts.hpp"

namespace kestrune::cli {

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += core::debug_quote(items[i]);
  }
  out += ']';
  return out;
}

std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + core::debug_quote(*value) + ")";
}

db::Site resolve_site_arg(const core::AppState& state, std::string_view domain) {
  auto site = db::get_site(*state.db, domain);
  if (!site)
    throw CliError::message(fmt::format("unknown site {0} (kestrune add-site {0})", domain));
  return std::move(*site);
}

void run_add_site(const core::AppState& state, const AddSite& args) {
  const std::string domain = core::normalize_domain(args.domain);
  const std::string brand = domain.substr(0, domain.find('.'));
  {
    auto conn = state.db->acquire();
    conn->execute(
        "INSERT INTO sites (domain, brand_terms, created_at) VALUES (?, ?, ?) "
        "ON CONFLICT(domain) DO NOTHING",
        domain, db::terms_to_json({brand}), core::now_unix());
  }
  // Read back by the stored text: normalising it again could change it and miss the row.
  auto site = db::get_site_by_stored_domain(*state.db, domain);
  if (!site) throw db::row_not_found();

  std::optional<std::string> gsc = site->gsc_property;
  if (args.gsc) {
    const std::string_view trimmed = core::trim_ws(*args.gsc);
    gsc = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }
  {
    auto conn = state.db->acquire();
    conn->execute(
        "UPDATE sites SET gsc_property = ?, brand_terms = ?, competitors = ? WHERE id = ?", gsc,
        db::terms_to_json(site->brand_terms), db::terms_to_json(site->competitors), site->id);
  }
  site = db::get_site_by_stored_domain(*state.db, site->domain);
  if (!site) throw db::row_not_found();

  print_out(fmt::format("site {} ready (brand terms {}, gsc {})\n", site->domain,
                        debug_list(site->brand_terms), debug_optional(site->gsc_property)));
}

void run_sites(const core::AppState& state) {
  std::string out;
  for (const auto& site : db::list_sites(*state.db)) {
    out += site.domain;
    out += '\t';
    out += site.gsc_property.value_or("");
    out += '\n';
  }
  if (!out.empty()) print_out(out);
}

void run_add_prompt(const core::AppState& state, const AddPrompt& args) {
  const db::Site site = resolve_site_arg(state, args.domain);
  const std::string_view prompt = core::trim_ws(args.prompt);
  // The command line counts bytes of UTF-8 text (the admin API counts characters).
  if (prompt.size() < 5 || prompt.size() > 500)
    throw core::AppError::invalid("prompt must be 5–500 characters");
  const auto stored = mentions::store_prompt(*state.db, site.id, prompt);
  print_out(fmt::format("prompt {} added\n", stored.id));
}

}  // namespace kestrune::cli
