/*
 * Keeps the global list of blocked directory domains in `blocked_domains` and applies it to
 * `directories`. A domain is reduced to a normalised host without trailing dots, by
 * blocked_domain_from_text when blocking or by normalize_domain when unblocking.
 * is_covered_by_block is the one comparison, used here and by the catalog refresh. Blocking writes
 * the list row and deletes the covered directories inside one immediate transaction. Unblocking
 * deletes the list row and then reruns the catalog refresh, so catalog directories on that domain
 * come back.
 */
#include "backlinks/blocked.hpp"

#include "backlinks/catalog.hpp"
#include "backlinks/listing_updates.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace kestrune::backlinks {

namespace {

// The most characters of a reason kept.
constexpr std::size_t k_max_reason_chars = 300;

// `domain` without its trailing dots (the DNS root label).
std::string_view without_root(std::string_view domain) {
  while (domain.ends_with('.')) domain.remove_suffix(1);
  return domain;
}

// The normalised host of `text` parsed as a URL, with root dots removed. None when the parse fails
// or gives an empty hostname, which lets the caller retry with a scheme in front.
std::optional<std::string> host_of(std::string_view text) {
  const auto url = core::Url::parse(text);
  if (!url || url->hostname().empty()) return std::nullopt;
  return std::string(without_root(core::normalize_domain(url->hostname())));
}

}  // namespace

bool is_covered_by_block(std::string_view domain, std::string_view blocked) {
  return core::is_domain_or_subdomain(without_root(domain), blocked);
}

std::optional<std::string> blocked_domain_from_text(std::string_view text) {
  const std::string_view trimmed = core::trim_ws(text);
  // A URL with a host decides; only a text that is none is read as a bare host.
  auto domain = host_of(trimmed);
  if (!domain) domain = host_of("https://" + std::string(trimmed));
  // A host without a dot, such as "localhost", is refused, so a single label like "com" can never
  // be blocked.
  if (!domain || domain->find('.') == std::string::npos) return std::nullopt;
  return domain;
}

std::vector<BlockedDomain> list_blocked_domains(db::Pool& pool) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT domain, reason, created_at FROM blocked_domains ORDER BY domain");
  std::vector<BlockedDomain> rows;
  while (st.step()) {
    BlockedDomain row;
    row.domain = st.get_text(st.column_index("domain"));
    row.reason = st.get_opt_text(st.column_index("reason"));
    row.created_at = st.get_int64(st.column_index("created_at"));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::uint64_t block_domain(db::Pool& pool, std::string_view text,
                           const std::optional<std::string>& reason) {
  const auto domain = blocked_domain_from_text(text);
  if (!domain) throw core::AppError::invalid("invalid domain: " + std::string(text));
  // The reason is trimmed and cut to 300 characters, and a blank reason becomes none; the upsert
  // then stores that none over any earlier reason.
  const auto clipped_reason = clip_optional_text(reason, k_max_reason_chars);

  auto conn = pool.acquire();
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  // ON CONFLICT replaces only the reason, so created_at keeps the time of the first block.
  conn->execute(
      "INSERT INTO blocked_domains (domain, reason, created_at) VALUES (?, ?, ?)\n"
      "ON CONFLICT(domain) DO UPDATE SET reason = excluded.reason",
      *domain, clipped_reason, core::now_unix());
  // The domain and its subdomains, compared exactly as the catalog refresh compares them (a
  // LIKE pattern would read "_" and "%" in the domain as wildcards).
  std::vector<std::int64_t> covered;
  {
    // Every directory row is read, those of every site and of the catalog alike.
    auto st = conn->prepare("SELECT id, domain FROM directories");
    while (st.step()) {
      if (is_covered_by_block(st.get_text_view(1), *domain)) covered.push_back(st.get_int64(0));
    }
  }
  std::uint64_t removed = 0;
  // Each delete adds its count of affected rows, so the total is the number of directories
  // removed.
  for (const std::int64_t id : covered)
    removed +=
        static_cast<std::uint64_t>(conn->execute("DELETE FROM directories WHERE id = ?", id));
  // The list row and all deletes are committed together here.
  tx.commit();
  return removed;
}

bool unblock_domain(db::Pool& pool, std::string_view text) {
  bool removed = false;
  {
    auto conn = pool.acquire();
    // The text is normalised but not parsed as a URL, so it must name the domain as stored rather
    // than a full URL.
    removed = conn->execute("DELETE FROM blocked_domains WHERE domain = ?",
                            without_root(core::normalize_domain(text))) > 0;
  }
  // The refresh runs after the inner scope has returned the connection, since it acquires its own
  // connection and opens its own immediate transaction.
  refresh_directory_catalog(pool);
  return removed;
}

}  // namespace kestrune::backlinks
