#include "gsc/aggregate.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kestrune::gsc {

namespace {

// Distinct texts numbered 0, 1, 2... in order of first sight. The texts live in chunks that never
// move, so their views stay valid for the interner's life. An entry costs 16 bytes, two slots of
// 8 bytes and the text itself.
class Interner {
 public:
  static constexpr std::uint32_t k_none = 0xffffffffu;

  std::uint32_t intern(std::string_view text) {
    const auto hash = std::hash<std::string_view>{}(text);
    if (2 * (m_entries.size() + 1) > m_slots.size()) grow();
    const auto tag = tag_of(hash);
    for (std::size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
      const auto slot = m_slots[i];
      if (slot == 0) {
        const auto id = static_cast<std::uint32_t>(m_entries.size());
        m_entries.push_back({store(text), static_cast<std::uint32_t>(text.size())});
        m_slots[i] = (std::uint64_t{tag} << 32) | (id + 1);
        return id;
      }
      if (static_cast<std::uint32_t>(slot >> 32) == tag && matches(slot_id(slot), text))
        return slot_id(slot);
    }
  }

  // The number of `text`, or k_none when it was never interned.
  std::uint32_t find(std::string_view text) const {
    if (m_slots.empty()) return k_none;
    const auto hash = std::hash<std::string_view>{}(text);
    const auto tag = tag_of(hash);
    for (std::size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
      const auto slot = m_slots[i];
      if (slot == 0) return k_none;
      if (static_cast<std::uint32_t>(slot >> 32) == tag && matches(slot_id(slot), text))
        return slot_id(slot);
    }
  }

  std::string_view text(std::uint32_t id) const {
    const auto& e = m_entries[id];
    return {e.data, e.size};
  }
  std::size_t size() const { return m_entries.size(); }

 private:
  struct Entry {
    const char* data;
    std::uint32_t size;
  };

  // A slot holds the upper half of the text's hash beside its number plus 1 (0: a free slot), so
  // that most mismatches are settled without reading the entry.
  static std::uint32_t tag_of(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
  }
  static std::uint32_t slot_id(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot & 0xffffffffu) - 1;
  }

  bool matches(std::uint32_t id, std::string_view text) const {
    const auto& e = m_entries[id];
    return e.size == text.size() &&
           (text.empty() || std::memcmp(e.data, text.data(), text.size()) == 0);
  }

  void grow() {
    std::vector<std::uint64_t> slots(m_slots.empty() ? 64 : 2 * m_slots.size(), 0);
    for (const auto slot : m_slots) {
      if (slot == 0) continue;
      const auto& e = m_entries[slot_id(slot)];
      std::size_t i =
          std::hash<std::string_view>{}(std::string_view(e.data, e.size)) & (slots.size() - 1);
      while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
      slots[i] = slot;
    }
    m_slots = std::move(slots);
  }

  const char* store(std::string_view text) {
    if (text.size() > m_left) {
      const std::size_t size = std::max<std::size_t>(k_chunk, text.size());
      m_chunks.push_back(std::make_unique<char[]>(size));
      m_next = m_chunks.back().get();
      m_left = size;
    }
    char* out = m_next;
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    m_next += text.size();
    m_left -= text.size();
    return out;
  }

  static constexpr std::size_t k_chunk = 256 * 1024;
  std::vector<Entry> m_entries;
  std::vector<std::uint64_t> m_slots;
  std::vector<std::unique_ptr<char[]>> m_chunks;
  char* m_next = nullptr;
  std::size_t m_left = 0;
};

[[noreturn]] void overflow() { throw db::DbError(SQLITE_ERROR, "integer overflow"); }

// SQL's SUM over integers fails on overflow rather than wrapping; so do these sums.
void add_checked(std::int64_t& sum, std::int64_t value) {
  if (__builtin_add_overflow(sum, value, &sum)) overflow();
}

// One stored row, its texts replaced by their numbers.
struct Record {
  std::uint32_t page;
  std::uint32_t query;
  std::int64_t clicks;
  std::int64_t impressions;
  double weighted_position;  // position x impressions, as SQL computes it
};
static_assert(sizeof(Record) == 32);

void add_to(Sums& sums, const Record& r) {
  add_checked(sums.clicks, r.clicks);
  add_checked(sums.impressions, r.impressions);
  sums.weighted_position += r.weighted_position;
  ++sums.rows;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The records of the pages whose number falls in it: a buffer in memory and, once the buffer has
// filled up, an unlinked temporary file (created with mode 0600) that takes the full buffers.
class Partition {
 public:
  void add(const Record& r, std::size_t cap) {
    if (m_buffer.size() == m_buffer.capacity()) {
      if (m_buffer.size() >= cap) {
        spill();
      } else {
        m_buffer.reserve(std::min(cap, std::max<std::size_t>(256, 2 * m_buffer.capacity())));
      }
    }
    m_buffer.push_back(r);
  }

  bool empty() const { return m_buffer.empty() && m_spilled == 0; }

  // Every record of the partition, the spilled ones first; leaves the partition empty.
  std::vector<Record> take() {
    if (m_spilled == 0) return std::move(m_buffer);
    std::vector<Record> all(m_spilled + m_buffer.size());
    std::rewind(m_file.get());
    if (std::fread(all.data(), sizeof(Record), m_spilled, m_file.get()) != m_spilled)
      throw db::DbError(SQLITE_IOERR, "temporary file: short read");
    std::copy(m_buffer.begin(), m_buffer.end(),
              all.begin() + static_cast<std::ptrdiff_t>(m_spilled));
    m_file.reset();
    m_spilled = 0;
    m_buffer = {};
    return all;
  }

 private:
  void spill() {
    if (!m_file) {
      m_file.reset(std::tmpfile());
      if (!m_file) throw db::DbError(SQLITE_IOERR, "temporary file: cannot create");
    }
    if (std::fwrite(m_buffer.data(), sizeof(Record), m_buffer.size(), m_file.get()) !=
        m_buffer.size())
      throw db::DbError(SQLITE_IOERR, "temporary file: short write");
    m_spilled += m_buffer.size();
    m_buffer.clear();
  }

  std::vector<Record> m_buffer;
  std::unique_ptr<std::FILE, FileCloser> m_file;
  std::size_t m_spilled = 0;
};

// Collects rows and hands them out grouped by page and query.
class Aggregator {
 public:
  static constexpr std::size_t k_partitions = 64;
  // Records held in memory before partitions spill: 64 MiB in all.
  static constexpr std::size_t k_buffered_bytes = 64u << 20;
  static constexpr std::size_t k_partition_cap = k_buffered_bytes / k_partitions / sizeof(Record);

  void add(std::string_view query, std::string_view page, std::int64_t clicks,
           std::int64_t impressions, double position) {
    Record r{m_pages.intern(page), m_queries.intern(query), clicks, impressions,
             position * static_cast<double>(impressions)};
    add_checked(m_totals.clicks, clicks);
    add_checked(m_totals.impressions, impressions);
    m_partitions[r.page % k_partitions].add(r, k_partition_cap);
  }

  Totals totals() const {
    Totals t = m_totals;
    t.queries = static_cast<std::int64_t>(m_queries.size());
    t.pages = static_cast<std::int64_t>(m_pages.size());
    return t;
  }

  void visit_pages(const PageVisitor& visit) {
    constexpr std::uint32_t k_free = 0xffffffffu;
    std::vector<QueryGroup> groups;
    std::vector<std::uint32_t> group_queries;  // the query number of each group of the page
    // The group of each query on the current page; reset after each page.
    std::vector<std::uint32_t> group_of(m_queries.size(), k_free);
    std::vector<std::size_t> next, ends;
    for (auto& partition : m_partitions) {
      if (partition.empty()) continue;
      auto by_page = partition.take();
      // Records in page order, moved in place (a partition may be large: one page can hold much
      // of a site's rows). The pages of a partition share one remainder, so page / k_partitions
      // numbers them.
      const std::size_t buckets = m_pages.size() / k_partitions + 1;
      ends.assign(buckets, 0);
      for (const auto& r : by_page) ++ends[r.page / k_partitions];
      next.assign(buckets, 0);
      for (std::size_t b = 0, at = 0; b < buckets; ++b) {
        next[b] = at;
        at += ends[b];
        ends[b] = at;
      }
      for (std::size_t b = 0; b < buckets; ++b) {
        while (next[b] < ends[b]) {
          const auto target = by_page[next[b]].page / k_partitions;
          if (target == b)
            ++next[b];
          else
            std::swap(by_page[next[b]], by_page[next[target]++]);
        }
      }

      for (std::size_t i = 0; i < by_page.size();) {
        const auto page = by_page[i].page;
        PageGroups pg;
        pg.page = m_pages.text(page);
        groups.clear();
        group_queries.clear();
        for (; i < by_page.size() && by_page[i].page == page; ++i) {
          const auto& r = by_page[i];
          auto& slot = group_of[r.query];
          if (slot == k_free) {
            slot = static_cast<std::uint32_t>(groups.size());
            groups.push_back({});
            groups.back().query = m_queries.text(r.query);
            groups.back().query_id = r.query;
            group_queries.push_back(r.query);
          }
          auto& g = groups[slot];
          add_checked(g.impressions, r.impressions);
          add_to(pg.all, r);
          if (r.impressions > 0) {
            add_to(g.shown, r);
            add_to(pg.shown, r);
          }
        }
        for (const auto q : group_queries) group_of[q] = k_free;
        pg.queries = groups;
        visit(pg);
      }
    }
  }

 private:
  Interner m_queries;
  Interner m_pages;
  Totals m_totals;
  std::array<Partition, k_partitions> m_partitions;
};

// Binds the site and the range after `sql_head` and its parameters, and calls `row` per result.
template <class... Head, class F>
void for_each_row(db::Pool& pool, std::string_view sql_head, const DateRange& range, F&& row,
                  const Head&... head) {
  auto conn = pool.acquire();
  std::string sql(sql_head);
  sql += range.last ? " AND date BETWEEN ? AND ?" : " AND date >= ?";
  auto st = conn->prepare(sql);
  if (range.last)
    st.bind_all(head..., range.first, *range.last);
  else
    st.bind_all(head..., range.first);
  while (st.step()) row(st);
}

constexpr std::string_view k_range_rows =
    "SELECT query, page, clicks, impressions, position FROM gsc_rows WHERE site_id = ?";
constexpr std::string_view k_page_rows =
    "SELECT query, page, clicks, impressions, position FROM gsc_rows WHERE site_id = ? AND "
    "page = ?";

// Up to this many listed pages are read through the page index, one statement each.
constexpr std::size_t k_indexed_pages = 8;

}  // namespace

Totals aggregate_pages(db::Pool& pool, std::int64_t site_id, const DateRange& range,
                       const PageVisitor& visit) {
  Aggregator agg;
  for_each_row(
      pool, k_range_rows, range,
      [&](const db::Statement& st) {
        agg.add(st.get_text_view(0), st.get_text_view(1), st.get_int64(2), st.get_int64(3),
                st.get_double(4));
      },
      site_id);
  agg.visit_pages(visit);
  return agg.totals();
}

void aggregate_listed_pages(db::Pool& pool, std::int64_t site_id, const DateRange& range,
                            std::span<const std::string> pages, const PageVisitor& visit) {
  Interner listed;
  for (const auto& page : pages) listed.intern(page);
  Aggregator agg;
  auto add_row = [&](const db::Statement& st) {
    agg.add(st.get_text_view(0), st.get_text_view(1), st.get_int64(2), st.get_int64(3),
            st.get_double(4));
  };
  if (listed.size() <= k_indexed_pages) {
    for (std::uint32_t id = 0; id < listed.size(); ++id)
      for_each_row(pool, k_page_rows, range, add_row, site_id, listed.text(id));
  } else {
    for_each_row(
        pool, k_range_rows, range,
        [&](const db::Statement& st) {
          if (listed.find(st.get_text_view(1)) != Interner::k_none) add_row(st);
        },
        site_id);
  }
  agg.visit_pages(visit);
}

Totals range_totals(db::Pool& pool, std::int64_t site_id, const DateRange& range) {
  Interner queries, pages;
  Totals t;
  for_each_row(
      pool, "SELECT query, page, clicks, impressions FROM gsc_rows WHERE site_id = ?", range,
      [&](const db::Statement& st) {
        queries.intern(st.get_text_view(0));
        pages.intern(st.get_text_view(1));
        add_checked(t.clicks, st.get_int64(2));
        add_checked(t.impressions, st.get_int64(3));
      },
      site_id);
  t.queries = static_cast<std::int64_t>(queries.size());
  t.pages = static_cast<std::int64_t>(pages.size());
  return t;
}

}  // namespace kestrune::gsc
