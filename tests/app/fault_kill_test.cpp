// A process killed with SIGKILL in the middle of a Search Console sync and of a sitemap run: the
// work runs in a forked child against fakes on 127.0.0.1, the child signals the point it has
// reached through a pipe, the parent kills it there and then checks the database it leaves.
// (Google's addresses and the guarded page fetch have no setting a script could point at a fake,
// so these two cases are killed here rather than by scripts/fault-kill.)
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/open_state.hpp"
#include "core/day.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"
#include "google/fake_google.hpp"
#include "google/sync.hpp"
#include "sitemap/run.hpp"
#include "sitemap/site_fixture.hpp"
#include "sitemap/store.hpp"
#include "support/db_rows.hpp"
#include "support/temp_dir.hpp"
#include "support/test_clients.hpp"

namespace kestrune::app {
namespace {

using support::FakeRequest;
using support::FakeResponse;
using Clock = std::chrono::steady_clock;

using Signal = std::function<void()>;

// Runs `work` in a forked child. Once the child calls its Signal and `kill_when` holds (polled
// with a deadline), the child is killed with SIGKILL and reaped. The child shares no open
// database connection with the parent: the caller opens none before this.
void kill_child_at_signal(
    const std::function<void(const Signal&)>& work,
    const std::function<bool()>& kill_when = [] { return true; }) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    const int out = fds[1];
    try {
      work([out] { (void)!write(out, "k", 1); });
      (void)!write(out, "d", 1);  // the work ended before it was killed
    } catch (...) {
      (void)!write(out, "e", 1);
    }
    for (;;) pause();  // waits for the parent's SIGKILL
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char byte = 0;
  const bool answered = poll(&p, 1, 60'000) == 1 && read(fds[0], &byte, 1) == 1;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (answered && byte == 'k' && !kill_when() && Clock::now() < deadline) {
    std::this_thread::yield();
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  EXPECT_EQ(byte, 'k') << "the child never reached the point to be killed at";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

std::vector<std::string> column(db::Pool& pool, const std::string& sql) {
  return support::column_texts(pool, sql);
}

std::string integrity(db::Pool& pool) { return column(pool, "PRAGMA integrity_check").at(0); }

std::vector<gsc::GscRow> rows_of(const std::string& date, int n, const std::string& tag) {
  std::vector<gsc::GscRow> rows;
  for (int i = 0; i < n; ++i) rows.push_back({date, tag + std::to_string(i), "https://p", 1, 2, 3});
  return rows;
}

TEST(FaultKill, ASyncKilledWhileWritingLeavesTheOldRowsOrTheNewOnesWholeAndTheNextSyncRuns) {
  testing::TempDir dir;
  const std::string path = dir.file("seo.sqlite");
  const std::string yesterday = core::format_day_number(core::now_unix() / 86'400 - 1);
  const std::string gsc_rows =
      "SELECT date || ' ' || query || ' ' || page || ' ' || clicks FROM gsc_rows ORDER BY 1";
  std::vector<std::string> before;
  {
    testing::FakeGoogle google([&](const testing::QueryCall&) {
      return FakeResponse::json(testing::rows_answer(rows_of(yesterday, 50, "old")));
    });
    auto state = open_state(google.settings(), path);
    db::kv_set(*state.db, "google:refresh_token", testing::k_refresh_token);
    {
      auto conn = state.db->acquire();
      conn->execute("INSERT INTO sites (domain, gsc_property, created_at) VALUES (?, ?, 0)",
                    "example.com", testing::k_property);
    }
    EXPECT_EQ(google::sync_site(state, *db::get_site(*state.db, "example.com"), 3), 50u);
    before = column(*state.db, gsc_rows);
  }

  // The child's sync gets 5,000 rows; the parent kills it once the write-ahead log holds frames
  // beyond its header after the rows were asked for: while the rewrite is being written out, or
  // (if the poll comes late) just after it committed.
  const std::string wal = path + "-wal";
  const auto wal_size = [&] {
    struct stat s {};
    return stat(wal.c_str(), &s) == 0 ? s.st_size : off_t{0};
  };
  kill_child_at_signal(
      [&](const Signal& signal) {
        testing::FakeGoogle google([&](const testing::QueryCall&) {
          signal();
          return FakeResponse::json(testing::rows_answer(rows_of(yesterday, 5'000, "new")));
        });
        auto state = open_state(google.settings(), path);
        google::sync_site(state, *db::get_site(*state.db, "example.com"), 3);
      },
      [&] { return wal_size() > 32 + 8 * 4'120; });  // the header and eight page frames

  auto state = open_state({}, path);
  EXPECT_EQ(integrity(*state.db), "ok");
  const auto after = column(*state.db, gsc_rows);
  // The rewrite is one transaction: the earlier rows stand (the usual outcome, the kill landing
  // while frames were being written) or the new window stands whole, never a part of it.
  if (after.size() == before.size()) {
    EXPECT_EQ(after, before);
  } else {
    EXPECT_EQ(after.size(), 5'000u);
  }
  EXPECT_EQ(column(*state.db, "SELECT count(*) FROM gsc_syncs WHERE error IS NULL"),
            std::vector<std::string>{after.size() == before.size() ? "1" : "2"});

  // Nothing of the killed sync blocks the next one.
  testing::FakeGoogle google([&](const testing::QueryCall&) {
    return FakeResponse::json(testing::rows_answer(rows_of(yesterday, 7, "next")));
  });
  auto next = open_state(google.settings(), path);
  EXPECT_EQ(google::sync_site(next, *db::get_site(*next.db, "example.com"), 3), 7u);
  EXPECT_EQ(column(*next.db, "SELECT count(*) FROM gsc_rows"), std::vector<std::string>{"7"});
}

TEST(FaultKill, ASitemapRunKilledMidwayLeavesAnUnfinishedRowThatGoesStale) {
  testing::TempDir dir;
  const std::string path = dir.file("seo.sqlite");
  const sitemap::RunTuning fast{
      sitemap::RetryDelays{{std::chrono::milliseconds(0), std::chrono::milliseconds(0)}},
      sitemap::k_page_checks_in_flight};
  const std::string runs =
      "SELECT id || ' ' || (finished_at IS NOT NULL) || ' ' || urls || ' ' || checked || ' ' || "
      "IFNULL(error, 'NULL') FROM sitemap_runs ORDER BY id";
  const std::string pages =
      "SELECT url || ' ' || IFNULL(status, '-') || ' ' || issues FROM sitemap_pages ORDER BY url";
  // A site whose pages a fake serves; `slow` pages signal and then never answer.
  const auto run_once = [&](const std::vector<std::string>& page_paths, const Signal* slow) {
    support::FakeServer fake;
    std::promise<void> never;
    const auto blocked = never.get_future().share();
    const auto url = [&](const std::string& p) {
      return "http://example.com:" + std::to_string(fake.port()) + p;
    };
    std::vector<std::string> locs;
    for (const auto& p : page_paths) {
      locs.push_back(url(p));
      fake.on(p, [&, slow](const FakeRequest&) {
        if (slow) {
          (*slow)();
          blocked.wait();
        }
        return FakeResponse{200, "<html><title>t</title></html>", "text/html"};
      });
    }
    fake.on("/sitemap.xml", FakeResponse{200, testing::urlset(locs), "application/xml"});
    auto state = open_state({}, path);
    state.check_http = support::loopback_check_client({{"example.com", "127.0.0.1"}});
    sitemap::store_sitemap_url(*state.db, 1, url("/sitemap.xml"));
    const auto id = sitemap::start_sitemap_run(*state.db, 1);
    sitemap::finish_sitemap_run(state, *db::get_site(*state.db, "example.com"), id, fast);
  };

  std::vector<std::string> runs_before, pages_before;
  {
    auto state = open_state({}, path);
    auto conn = state.db->acquire();
    conn->exec("INSERT INTO sites (id, domain, created_at) VALUES (1, 'example.com', 0)");
  }
  run_once({"/a", "/b"}, nullptr);
  {
    auto state = open_state({}, path);
    runs_before = column(*state.db, runs);
    pages_before = column(*state.db, pages);
  }
  ASSERT_EQ(runs_before.size(), 1u);
  ASSERT_EQ(pages_before.size(), 2u);

  kill_child_at_signal([&](const Signal& signal) { run_once({"/c", "/d", "/e"}, &signal); });

  auto state = open_state({}, path);
  EXPECT_EQ(integrity(*state.db), "ok");
  auto runs_after = column(*state.db, runs);
  ASSERT_EQ(runs_after.size(), 2u);
  EXPECT_EQ(runs_after[0], runs_before[0]);
  EXPECT_EQ(runs_after[1].substr(runs_after[1].find(' ')), " 0 0 0 NULL");  // left unfinished
  EXPECT_EQ(column(*state.db, pages), pages_before);
  // The unfinished row blocks a new start for an hour, then no longer.
  const std::int64_t now = core::now_unix();
  EXPECT_TRUE(sitemap::sitemap_run_in_progress(*state.db, 1, now));
  EXPECT_FALSE(sitemap::sitemap_run_in_progress(*state.db, 1, now + 3601));
  // And the next run writes as usual.
  run_once({"/f"}, nullptr);
  EXPECT_EQ(integrity(*state.db), "ok");
  EXPECT_EQ(column(*state.db, "SELECT count(*) FROM sitemap_runs WHERE finished_at IS NOT NULL"),
            std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace kestrune::app
