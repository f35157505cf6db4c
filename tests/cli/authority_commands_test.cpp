// The `authority` command body in-process against the fake providers: the items watched, every
// tracked domain snapshotted, the summaries printed as pretty sorted-key JSON; and the binary for
// an item that is no domain.
#include "cli/authority_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/open_state.hpp"
#include "authority/fake_providers.hpp"
#include "cli/cli_fixture.hpp"
#include "support/errors.hpp"
#include "support/fixed_clock.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::cli {
namespace {

using nlohmann::json;

// The state is opened from the fake providers' settings, and members are built in declaration
// order, so the clock and fakes exist before the state. The fixed clock sets the day that appears
// in every snapshot.
class AuthorityCommandTest : public ::testing::Test {
 protected:
  AuthorityCommandTest() : state(app::open_state(fake.settings(), dir.file("seo.sqlite"))) {}
  // Runs the command body; gives what it printed.
  std::string run(std::vector<std::string> items) {
    ::testing::internal::CaptureStdout();
    // Reading the capture before rethrowing ends it, so a later capture in the same process does
    // not begin while this one is still open.
    try {
      run_authority(state, Authority{std::move(items)});
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }
  std::string watched() {
    auto conn = state.db->acquire();
    // IFNULL turns the NULL that group_concat gives for an empty table into ''.
    auto st = conn->prepare("SELECT IFNULL(group_concat(domain), '') FROM watched_domains");
    st.step();
    return st.get_text(0);
  }

  testing::FixedClock clock{1'800'000'000};  // 2027-01-15
  testing::FakeProviders fake;
  testing::TempDir dir;
  core::AppState state;
};

TEST_F(AuthorityCommandTest, WatchesTheItemsSnapshotsEveryDomainAndPrintsTheList) {
  state.db->acquire()->exec("INSERT INTO sites (domain, created_at) VALUES ('site.example', 0)");
  // The second item loses its scheme, case, www, port, path and query, leaving b.example. The
  // providers get one batch holding both watched domains plus the site's own domain.
  const std::string out = run({"a.example", "HTTPS://WWW.B.example:8443/p?q=1"});
  EXPECT_EQ(watched(), "a.example,b.example");
  EXPECT_EQ(fake.opr_batches(),
            (std::vector<std::vector<std::string>>{{"a.example", "b.example", "site.example"}}));
  // Indented as it appears inside the printed array. %s is filled in order with domain,
  // ref_domains and site, and every change member is null in this run.
  const std::string entry = R"({
    "change": {
      "ahrefs_dr": null,
      "moz_da": null,
      "opr": null,
      "ref_domains": null
    },
    "domain": "%s",
    "latest": {
      "ahrefs_dr": 42.0,
      "day": "2027-01-15",
      "moz_da": 31.0,
      "opr": 4.5,
      "opr_rank": 1000,
      "ref_domains": %s
    },
    "site": %s
  })";
  const auto fill = [&](std::string domain, std::string ref, std::string site) {
    std::string e = entry;
    for (const std::string* v : {&domain, &ref, &site}) e.replace(e.find("%s"), 2, *v);
    return e;
  };
  // Only the site's own domain gets ref_domains 0 and site true; domains that are only watched
  // have ref_domains null.
  EXPECT_EQ(out, "[\n  " + fill("a.example", "null", "false") + ",\n  " +
                     fill("b.example", "null", "false") + ",\n  " +
                     fill("site.example", "0", "true") + "\n]\n");
}

// With nothing tracked, the list is empty and no provider request is made. Once a domain is
// watched, a run without items still snapshots and lists it.
TEST_F(AuthorityCommandTest, NoItemsSnapshotsAndListsWhatIsTracked) {
  EXPECT_EQ(run({}), "[]\n");
  EXPECT_EQ(fake.server.request_count(), 0u);
  state.db->acquire()->exec(
      "INSERT INTO watched_domains (domain, created_at) VALUES ('w.example', 0)");
  const json list = json::parse(run({}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["domain"], "w.example");
  EXPECT_EQ(list[0]["latest"]["opr"], 4.5);
}

TEST_F(AuthorityCommandTest, AnItemThatIsNoDomainFailsAfterWatchingTheOnesBefore) {
  // a.com is stored before foo fails and b.com is never reached. The failure stops the command
  // before any snapshot request.
  const auto error = support::app_error_of([&] { run({"a.com", "foo", "b.com"}); });
  EXPECT_EQ(error.kind(), core::AppError::Kind::Invalid);
  EXPECT_EQ(error.text(), "not a domain: foo");
  EXPECT_EQ(watched(), "a.com");
  EXPECT_EQ(fake.server.request_count(), 0u) << "no snapshot";
}

class AuthorityBinaryTest : public testing::CliTest {};

// Through the binary, the failure exits with status 1, prints nothing on stdout and writes the
// error kind and text to stderr.
TEST_F(AuthorityBinaryTest, PrintsTheListOrTheErrorOfAnItemThatIsNoDomain) {
  const auto ok = run_db({"authority"});
  EXPECT_EQ(ok.status, 0) << testing::describe(ok);
  EXPECT_EQ(ok.out, "[]\n");
  const auto r = run_db({"authority", "foo"});
  EXPECT_EQ(r.status, 1) << testing::describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Invalid(\"not a domain: foo\")\n");
}

}  // namespace
}  // namespace kestrune::cli
