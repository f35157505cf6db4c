// Search Console sync ingest: a whole sync_site of 1,000,000 rows from a fake Search Console on
// 127.0.0.1 (HTTP, JSON parsing, staging, the one-transaction rewrite of the window) set against
// inserting the same rows with plain prepared statements in one transaction into the same table
// of a fresh database (the raw rate). Both run in the same benchmark, one after the other.
//
// Counters: `sync_rows_per_s`, `raw_rows_per_s`, `x_raw` (sync rate over raw rate; the aim is at
// least 0.5), `raw_nofk_rows_per_s` (the raw insert on a connection that does not enforce
// foreign keys, as the sync's write does; for reference), and `sync_peak_mib` / `raw_peak_mib`: the
// growth of the process's peak resident set during each part (the peak is reset through
// /proc/self/clear_refs before it starts). The raw part holds its 1,000,000 rows in memory before
// inserting, as any in-memory sync would.
//
// `lock_held_s`: the longest time another writer waited for the write lock while the first sync
// ran (what `add-site` or an API POST would wait; past the 5-second busy time-out it fails with
// "database is locked"). A probe thread on its own connection takes and releases the write lock
// every few milliseconds and keeps its longest wait. `resync_lock_held_s` and `resync_rows_per_s`:
// the same for a second sync of the same window over the stored rows (every row deleted and
// written again).
//
// The fake answers a 60-day window: two chunks of 30 days, each 20 pages of 25,000 rows (the
// chunk's cap of 500,000), rows spread over the chunk's days, 40,000 queries and 5,000 pages. Its
// answers are built before the timing starts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/open_state.hpp"
#include "core/app_state.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"
#include "google/sync.hpp"
#include "google/token.hpp"
#include "gsc/rows.hpp"
#include "gsc/sync_window.hpp"

namespace {

namespace google = kestrune::google;
namespace gsc = kestrune::gsc;
namespace core = kestrune::core;
namespace db = kestrune::db;

constexpr std::int64_t k_now = 1'773'100'800 + 3600;  // 2026-03-10T01:00:00Z
constexpr std::uint32_t k_days = 60;
constexpr int k_pages_per_chunk = 20;
constexpr int k_rows_per_page = 25'000;

// One chunk of the window with the text of each of its days.
struct Chunk : gsc::SyncChunk {
  std::vector<std::string> day_texts;
};

std::string make_page(const Chunk& chunk, int chunk_index, int page) {
  std::string out = R"({"rows":[)";
  out.reserve(k_rows_per_page * 150);
  for (int i = 0; i < k_rows_per_page; ++i) {
    const int n = (chunk_index * k_pages_per_chunk + page) * k_rows_per_page + i;
    const int day = n % 30;
    const int query = (n / 30) % 40'000;
    const int url = (n / 30) / 40'000 * 7 + query % 5'000;
    if (i) out += ',';
    out += fmt::format(
        R"({{"keys":["{}","best widget {} review","https://www.example.com/guides/p-{}/"],)"
        R"("clicks":{},"impressions":{},"ctr":0.01,"position":{:.2f}}})",
        chunk.day_texts[day], query, url, n % 7, 10 + n % 97, 1.0 + (n % 400) / 10.0);
  }
  return out + "]}";
}

// A tiny HTTP/1.1 server for the query endpoint: answers each POST from prebuilt pages chosen by
// startDate and startRow. One connection at a time, keep-alive.
class FakeSearchConsole {
 public:
  FakeSearchConsole() {
    const auto window = gsc::sync_window(k_now, k_days);
    for (std::size_t c = 0; c < window.chunks.size(); ++c) {
      Chunk chunk;
      chunk.first = window.chunks[c].first;
      chunk.last = window.chunks[c].last;
      // Day d of chunk c starts the window that is c * 30 + d days shorter.
      for (int d = 0; d < 30; ++d)
        chunk.day_texts.push_back(
            gsc::sync_window(k_now, k_days - static_cast<std::uint32_t>(c) * 30 - d).start);
      for (int p = 0; p < k_pages_per_chunk; ++p)
        m_pages.push_back(make_page(chunk, static_cast<int>(c), p));
      m_chunk_starts.push_back(chunk.first);
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~FakeSearchConsole() {
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_thread.join();
  }

  std::string base() const { return fmt::format("http://127.0.0.1:{}/webmasters/v3", m_port); }
  const std::vector<std::string>& pages() const { return m_pages; }

 private:
  void serve() {
    while (!m_stop) {
      const int conn = ::accept(m_fd, nullptr, nullptr);
      if (conn < 0) return;
      std::string buffer;
      char chunk[65536];
      for (;;) {
        const auto head_end = buffer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          const auto cl = buffer.find("Content-Length: ");
          const std::size_t length =
              cl == std::string::npos ? 0 : std::stoul(buffer.substr(cl + 16));
          if (buffer.size() >= head_end + 4 + length) {
            const std::string body = buffer.substr(head_end + 4, length);
            buffer.erase(0, head_end + 4 + length);
            const std::string& page = answer(body);
            const std::string head = fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                page.size());
            if (!send_all(conn, head) || !send_all(conn, page)) break;
            continue;
          }
        }
        const ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(conn);
    }
  }
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& answer(const std::string& body) {
    static const std::string empty = R"({"rows":[]})";
    const auto sd = body.find("\"startDate\":\"");
    const auto sr = body.find("\"startRow\":");
    if (sd == std::string::npos || sr == std::string::npos) return empty;
    const std::string start = body.substr(sd + 13, 10);
    const std::size_t row = std::stoul(body.substr(sr + 11));
    for (std::size_t c = 0; c < m_chunk_starts.size(); ++c) {
      if (m_chunk_starts[c] != start) continue;
      const std::size_t page = row / k_rows_per_page;
      if (page < k_pages_per_chunk) return m_pages[c * k_pages_per_chunk + page];
    }
    return empty;
  }

  std::vector<std::string> m_pages;
  std::vector<std::string> m_chunk_starts;
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A "VmRSS:"-style field of /proc/self/status, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string name = field;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return 0;
}

// Resets the process's peak resident set to the current one; returns the current one in KiB.
long reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS:");
}

class TempDb {
 public:
  explicit TempDb(const std::string& tag) {
    m_path = (std::filesystem::temp_directory_path() /
              fmt::format("kestrune-sync-bench-{}-{}.sqlite", ::getpid(), tag))
                 .string();
    remove();
  }
  ~TempDb() { remove(); }
  const std::string& path() const { return m_path; }

 private:
  void remove() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(m_path + suffix);
  }
  std::string m_path;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another writer on the same file: takes the write lock (BEGIN IMMEDIATE, then COMMIT) every 2 ms
// on its own connection, waiting as long as it takes (retries every millisecond), and keeps the
// longest wait.
class LockProbe {
 public:
  explicit LockProbe(const std::string& path) {
    auto conn = db::Connection::open(path, false);
    sqlite3_busy_handler(
        conn->handle(),
        [](void*, int) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return 1;
        },
        nullptr);
    m_thread = std::thread([this, conn = std::move(conn)] {
      while (!m_stop) {
        const auto start = std::chrono::steady_clock::now();
        conn->exec("BEGIN IMMEDIATE");
        conn->exec("COMMIT");
        m_longest = std::max(m_longest.load(), seconds_since(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // Stops the probe; returns its longest wait in seconds.
  double stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_longest;
  }
  ~LockProbe() { stop(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<double> m_longest{0};
  std::thread m_thread;
};

// Inserts the rows of the fake's pages (parsed beforehand) with plain prepared statements in one
// transaction into a fresh database; returns rows per second and sets `peak_kib` to the growth of
// the peak resident set. With `foreign_keys` false the connection does not enforce them.
double raw_insert(const FakeSearchConsole& fake, bool foreign_keys, long& peak_kib) {
  TempDb file(foreign_keys ? "raw" : "raw-nofk");
  auto app = kestrune::app::open_state(core::Settings{}, file.path());
  auto conn = app.db->acquire();
  conn->execute("INSERT INTO sites (domain, created_at) VALUES ('example.com', 0)");
  if (!foreign_keys) conn->exec("PRAGMA foreign_keys = OFF");
  const long base = reset_peak_rss();
  std::vector<gsc::GscRow> all;
  for (const auto& page : fake.pages()) {
    auto part = gsc::read_gsc_rows(page);
    all.insert(all.end(), std::make_move_iterator(part.begin()),
               std::make_move_iterator(part.end()));
  }
  const auto start = std::chrono::steady_clock::now();
  {
    db::Transaction tx(*conn);
    auto st = conn->prepare(
        "INSERT OR REPLACE INTO gsc_rows (site_id, date, query, page, clicks, impressions, "
        "position) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : all) {
      st.bind_all(std::int64_t{1}, r.date, r.query, r.page, r.clicks, r.impressions, r.position);
      st.run();
      st.reset();
    }
    tx.commit();
  }
  const double rate = static_cast<double>(all.size()) / seconds_since(start);
  peak_kib = status_kib("VmHWM:") - base;
  return rate;
}

void BM_SyncIngestVsRawInsert(benchmark::State& state) {
  core::set_clock_for_tests(
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(k_now)); });
  FakeSearchConsole fake;
  double sync_rate = 0, raw_rate = 0, raw_nofk_rate = 0, resync_rate = 0;
  double lock_held = 0, resync_lock_held = 0;
  long sync_peak = 0, raw_peak = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    // Raw: the same rows with plain prepared statements, on a connection as the pool opens it
    // (foreign keys enforced), and for reference on one that does not enforce them.
    long unused = 0;
    raw_rate = raw_insert(fake, true, raw_peak);
    ::malloc_trim(0);
    raw_nofk_rate = raw_insert(fake, false, unused);
    ::malloc_trim(0);  // hand the raw rows back, so the sync's growth is its own
    // Sync: the whole sync_site against the fake.
    {
      TempDb file("sync");
      core::Settings settings;
      settings.google = core::GoogleConfig{};
      settings.google->client_id = "id";
      settings.google->client_secret = "secret";
      settings.google->redirect_uri = "https://x/cb";
      settings.google->api_base = fake.base();
      auto app = kestrune::app::open_state(settings, file.path());
      {
        auto conn = app.db->acquire();
        conn->execute(
            "INSERT INTO sites (domain, gsc_property, created_at) VALUES ('example.com', "
            "'sc-domain:example.com', 0)");
      }
      google::store_google_token(
          app, nlohmann::json::parse(R"({"access_token":"t","expires_in":3600})"));
      const auto site = *db::get_site(*app.db, "example.com");
      const long base = reset_peak_rss();
      LockProbe probe(file.path());
      const auto start = std::chrono::steady_clock::now();
      rows = google::sync_site(app, site, k_days);
      const double elapsed = seconds_since(start);
      lock_held = probe.stop();
      sync_rate = static_cast<double>(rows) / elapsed;
      sync_peak = status_kib("VmHWM:") - base;
      state.SetIterationTime(elapsed);
      // The same window again, over the rows just stored.
      LockProbe second(file.path());
      const auto again = std::chrono::steady_clock::now();
      google::sync_site(app, site, k_days);
      resync_rate = static_cast<double>(rows) / seconds_since(again);
      resync_lock_held = second.stop();
    }
  }
  core::set_clock_for_tests({});
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["sync_rows_per_s"] = sync_rate;
  state.counters["raw_rows_per_s"] = raw_rate;
  state.counters["x_raw"] = sync_rate / raw_rate;
  state.counters["raw_nofk_rows_per_s"] = raw_nofk_rate;
  state.counters["sync_peak_mib"] = static_cast<double>(sync_peak) / 1024;
  state.counters["raw_peak_mib"] = static_cast<double>(raw_peak) / 1024;
  state.counters["lock_held_s"] = lock_held;
  state.counters["resync_rows_per_s"] = resync_rate;
  state.counters["resync_lock_held_s"] = resync_lock_held;
}
BENCHMARK(BM_SyncIngestVsRawInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
