/*
 * Validates and applies an owner's edit of a site's listing on a directory. update_listing reads
 * the stored row and runs every validation that can throw before it writes. It merges each given
 * member with the stored value, upserts the listing, and then sets the target URL and whether the
 * last check linked to it. validate_choice, validate_target_url and clip_optional_text are the
 * shared rules for those members. delete_site_directory removes a directory only when it belongs
 * to the site.
 */
#include "backlinks/listing_updates.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"

namespace kestrune::backlinks {

namespace {

bool is_blank(std::string_view text) { return core::trim_ws(text).empty(); }

// A member that may keep, clear or replace a stored value: none keeps `stored`, a blank text
// clears it, anything else goes through `make`.
template <class F>
std::optional<std::string> replace_or_keep(const std::optional<std::string>& given,
                                           const std::optional<std::string>& stored, F make) {
  if (!given) return stored;
  if (is_blank(*given)) return std::nullopt;
  return make(*given);
}

}  // namespace

std::string validate_choice(const std::optional<std::string>& value,
                            std::span<const std::string_view> allowed, std::string_view fallback) {
  // Missing or blank values take the fallback. The match is case-sensitive on the trimmed text, so
  // " live " is accepted and returned as "live".
  if (!value) return std::string(fallback);
  const std::string_view trimmed = core::trim_ws(*value);
  if (trimmed.empty()) return std::string(fallback);
  for (const auto choice : allowed)
    if (trimmed == choice) return std::string(trimmed);
  // The message lists every allowed value, joined by ", ".
  throw core::AppError::invalid(
      fmt::format("unknown value {} (allowed: {})", trimmed, fmt::join(allowed, ", ")));
}

std::string validate_target_url(std::string_view text, std::string_view site_domain) {
  // The stored form is url.href(), the parser's serialisation, not the text as given.
  const core::Url url = core::parse_http_url(text);
  if (!core::is_domain_or_subdomain(core::normalize_domain(url.hostname()), site_domain))
    throw core::AppError::invalid(fmt::format("the target page must be on {}", site_domain));
  return url.href();
}

std::optional<std::string> clip_optional_text(const std::optional<std::string>& text,
                                              std::size_t limit) {
  if (!text) return std::nullopt;
  // The text is trimmed before it is cut, so the limit counts characters after the surrounding
  // white space is removed; a text that trims to nothing gives none.
  const std::string_view clipped = core::take_chars(core::trim_ws(*text), limit);
  if (clipped.empty()) return std::nullopt;
  return std::string(clipped);
}

std::optional<DirectoryListing> update_listing(db::Pool& pool, const db::Site& site,
                                               std::int64_t directory_id,
                                               const ListingUpdate& update) {
  // None when the site sees no such directory; nothing is written then.
  const auto stored = get_directory_row(pool, site.id, directory_id);
  if (!stored) return std::nullopt;

  // Every check before any write, in this order.
  const auto target = replace_or_keep(
      update.target_url, stored->target_url,
      [&](const std::string& text) { return validate_target_url(text, site.domain); });
  // An absent or blank status falls back to the stored one.
  std::string status = validate_choice(update.status, k_listing_statuses, stored->status);
  const auto listing_url =
      replace_or_keep(update.listing_url, stored->listing_url,
                      [](const std::string& text) { return core::parse_http_url(text).href(); });
  // The URLs are compared after serialisation, so resending a URL that serialises the same does
  // not clear the last check.
  const bool url_changed = listing_url != stored->listing_url;
  // Giving the listing page of a listing still to do means it was submitted, unless the owner
  // said otherwise.
  if (listing_url && status == "todo" && !update.status) status = "submitted";
  // A given blank product or notes clears the stored value through clip_optional_text; the limits
  // are 120 and 1000 characters.
  const auto product = update.product ? clip_optional_text(update.product, 120) : stored->product;
  const auto notes = update.notes ? clip_optional_text(update.notes, 1000) : stored->listing_notes;

  {
    auto conn = pool.acquire();
    // The upsert creates the listing row when the site has none yet for this directory; the check
    // columns and the target are set by the statements that follow.
    conn->execute(
        "INSERT INTO listings (site_id, directory_id, status, product, listing_url, notes, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)\n"
        "ON CONFLICT(site_id, directory_id) DO UPDATE SET status = excluded.status, product = "
        "excluded.product,\n"
        "listing_url = excluded.listing_url, notes = excluded.notes, updated_at = "
        "excluded.updated_at",
        site.id, directory_id, status, product, listing_url, notes, core::now_unix());

    // This stays none when the URL changed or no check has run, so target_linked never holds a
    // result for an old target or page.
    std::optional<bool> linked;
    if (url_changed) {
      // The last check looked at another page.
      conn->execute(
          "UPDATE listings SET link_found = NULL, link_rel = NULL, link_targets = NULL, checked_at "
          "= NULL, check_error = NULL WHERE site_id = ? AND directory_id = ?",
          site.id, directory_id);
    } else if (stored->checked_at) {
      // Recomputed from the stored links of the last check, so changing only the target updates it
      // without a new fetch.
      linked = target_linked(stored->links, target);
    }
    conn->execute(
        "UPDATE listings SET target_url = ?, target_linked = ? WHERE site_id = ? AND "
        "directory_id = ?",
        target, linked, site.id, directory_id);
  }
  return get_directory_row(pool, site.id, directory_id);
}

// The site_id condition limits the delete to the site's own directories; catalog rows, whose
// site_id is NULL, never match.
bool delete_site_directory(db::Pool& pool, std::int64_t site_id, std::int64_t directory_id) {
  auto conn = pool.acquire();
  return conn->execute("DELETE FROM directories WHERE id = ? AND site_id = ?", directory_id,
                       site_id) > 0;
}

}  // namespace kestrune::backlinks
