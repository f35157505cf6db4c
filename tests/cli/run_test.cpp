// The program's exit statuses, the --db forms, the commands not built yet, `mcp` on its standard
// streams, and the standard streams. What a parent process sees (exit status, the two streams,
// signals, closed descriptors) runs the built binary; the rest runs the entry in process.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include "cli/cli_fixture.hpp"
#include "support/http_client.hpp"
#include "support/sockets.hpp"
#include "test_paths.hpp"

namespace kestrune::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using RunTest = CliTest;

// The real binary runs here because its status and streams are what is checked: with no command,
// help goes to standard error and the status is 2.
TEST_F(RunTest, NoArgumentsPrintsHelpOnStderrWithStatus2) {
  use_binary();
  const auto r = run({});
  EXPECT_EQ(r.status, 2) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Search Console quick wins, PageSpeed and AI mention tracking"));
  EXPECT_THAT(r.err, HasSubstr("add-prompt"));
}

TEST_F(RunTest, HelpAndVersionGoToStdoutWithStatus0) {
  use_binary();
  const auto version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kestrune 0.1.0\n");
  EXPECT_EQ(version.err, "");

  // Every help form, whether help comes before or after a command name, prints to standard output
  // with status 0 and leaves standard error empty.
  const std::vector<std::vector<std::string>> help_forms = {
      {"help", "sync"}, {"sync", "--help"}, {"--help"}, {"help"}};
  for (const auto& args : help_forms) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << describe(r);
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_FALSE(r.out.empty()) << args[0];
  }
  EXPECT_THAT(run({"help", "sync"}).out, HasSubstr("Sync Search Console now"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "seo.sqlite")) << "help must not open the database";
}

// Every case must fail while parsing: status 2, nothing on standard output, an error line and the
// usage. 4294967296 is one more than the largest 32-bit unsigned value. localhost:9000 is refused
// as a listen address whether it comes as an option or in SEO_LISTEN. mcp fails here because no
// token is given.
TEST_F(RunTest, CommandLineErrorsEndWithStatus2AndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {{"--db", "x.sqlite"}, {}},
      {{"nosuch"}, {}},
      {{"sites", "--bogus"}, {}},
      {{"sync"}, {}},
      {{"sync", "a.com", "--days", "-1"}, {}},
      {{"sync", "a.com", "--days", "abc"}, {}},
      {{"wins", "a.com", "--days", "4294967296"}, {}},
      {{"serve", "--listen", "localhost:9000"}, {}},
      {{"serve"}, {{"SEO_LISTEN", "localhost:9000"}}},
      {{"serve"}, {{"SEO_NO_SCHEDULE", "1"}}},
      {{"mcp"}, {}},
      {{"add-prompt", "example.com", "best", "tools"}, {}},
      {{"help", "nosuch"}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    // The variables are set just for this case and erased after it, so later cases see none of
    // them.
    for (const auto& [name, value] : c.env) env()[name] = value;
    const auto r = run(c.args);
    for (const auto& [name, value] : c.env) env().erase(name);
    EXPECT_EQ(r.status, 2) << label << describe(r);
    EXPECT_EQ(r.out, "") << label;
    EXPECT_THAT(r.err, StartsWith("error: ")) << label;
    EXPECT_THAT(r.err, HasSubstr("Usage: kestrune")) << label;
  }
  // No database file appears in any case, so each failure happens before the database is opened.
  EXPECT_FALSE(std::filesystem::exists(dir() / "seo.sqlite")) << "nothing may run after an error";
  EXPECT_FALSE(std::filesystem::exists(dir() / "x.sqlite"));
}

// Reaching serve's bind error proves that the token, SEO_NO_SCHEDULE=true and the listen address
// were all accepted; SEO_NO_SCHEDULE=1 in the previous test is a parse error.
TEST_F(RunTest, AcceptedEnvironmentValuesReachTheCommand) {
  use_binary();
  // A listen address that is already taken: getting past the parser shows as serve's bind error.
  support::SilentListener occupant;
  // A token of 16 bytes: no warning line before the error.
  env()["SEO_API_TOKEN"] = "0123456789abcdef";
  env()["SEO_NO_SCHEDULE"] = "true";
  env()["SEO_LISTEN"] = "127.0.0.1:" + std::to_string(occupant.port());
  const auto r = run({"serve"});
  EXPECT_EQ(r.status, 1) << describe(r);
  // Code 98 is the Linux errno for an address already in use.
  EXPECT_THAT(r.err, StartsWith("Error: Os { code: 98, kind: AddrInUse, message: "));
  EXPECT_EQ(r.out, "");
}

TEST_F(RunTest, McpNeedsItsTokenButNeverOpensTheDatabase) {
  use_binary();
  const std::string unopenable = (dir() / "missing" / "dir" / "db.sqlite").string();
  for (const bool from_env : {false, true}) {
    // Both runs point --db at a path that cannot be opened, so any attempt to open the database
    // would fail the run.
    std::vector<std::string> args = {"--db", unopenable, "mcp"};
    if (from_env) {
      env()["SEO_API_TOKEN"] = "t";
    } else {
      args.insert(args.end(), {"--api-token", ""});  // an empty token given explicitly is a token
    }
    // A last line without a line feed is still answered; the end of input ends with status 0.
    const auto r =
        run_with_input(args, "{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":2,\"method\":\"ping\"}");
    EXPECT_EQ(r.status, 0) << describe(r);
    // The input includes a CRLF line and an empty line. The empty line gets no answer, so two
    // requests give exactly two response lines.
    EXPECT_EQ(r.out,
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\","
              "\"result\":{}}\n");
    EXPECT_EQ(r.err, "");
  }
  // Neither the missing directory nor the default file exists afterwards, so mcp opened no
  // database.
  EXPECT_FALSE(std::filesystem::exists(dir() / "missing"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "seo.sqlite"));
}

TEST_F(RunTest, McpStopsWithStatus1AtInvalidUtf8AfterAnsweringTheLinesBefore) {
  use_binary();
  env()["SEO_API_TOKEN"] = "t";
  // The second line holds a lone byte 0xE9, which is not valid UTF-8. The first request is
  // answered and the third is never read.
  const auto r = run_with_input(
      {"mcp"}, "{\"id\":1,\"method\":\"ping\"}\n\"caf\xe9\"\n{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(r.err,
            "Error: Custom { category: \"InvalidData\", code: 1, message: \"stream did not contain "
            "valid UTF-8\" }\n");
}

// The table sets the precedence. --db anywhere on the line, in either form, beats SEO_DATABASE,
// which beats the default seo.sqlite. An empty option gives seo.sqlite even when the variable is
// set, and an empty variable gives seo.sqlite too.
TEST_F(RunTest, DatabasePathFromOptionBeforeOrAfterVariableOrDefault) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* env_db;  // SEO_DATABASE, or null
    const char* expected;
  } cases[] = {
      {"--db before", {"--db", "before.sqlite", "add-site", "a.com"}, nullptr, "before.sqlite"},
      {"--db after", {"add-site", "a.com", "--db", "after.sqlite"}, nullptr, "after.sqlite"},
      {"--db=", {"add-site", "--db=eq.sqlite", "a.com"}, nullptr, "eq.sqlite"},
      {"option over variable",
       {"--db", "opt.sqlite", "add-site", "a.com"},
       "var.sqlite",
       "opt.sqlite"},
      {"variable", {"add-site", "a.com"}, "var.sqlite", "var.sqlite"},
      {"default", {"add-site", "a.com"}, nullptr, "seo.sqlite"},
      // The empty path keeps the default file rather than SQLite's throwaway temporary database.
      {"--db \"\"", {"add-site", "--db", "", "a.com"}, nullptr, "seo.sqlite"},
      {"--db \"\" before", {"--db", "", "add-site", "a.com"}, "var.sqlite", "seo.sqlite"},
      {"--db= before", {"--db=", "add-site", "a.com"}, nullptr, "seo.sqlite"},
      {"empty variable", {"add-site", "a.com"}, "", "seo.sqlite"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh directory, so the only .sqlite file found is the one this case
    // created.
    TempDir work;
    if (c.env_db) env()["SEO_DATABASE"] = c.env_db;
    const auto r = run(c.args, work.path());
    env().erase("SEO_DATABASE");
    EXPECT_EQ(r.status, 0) << c.label << " " << describe(r);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
      const auto name = entry.path().filename().string();
      if (name.ends_with(".sqlite")) files.push_back(name);
    }
    EXPECT_EQ(files, std::vector<std::string>{c.expected}) << c.label;
    // Reopening the found file and listing its sites shows that the add-site run wrote there; each
    // listed line is the domain followed by a tab.
    EXPECT_EQ(run({"--db", (work.path() / c.expected).string(), "sites"}).out, "a.com\t\n")
        << c.label;
  }
}

TEST_F(RunTest, OpeningAFreshOrExistingDatabaseLogsNoErrorOrWarning) {
  // Every target at the most verbose level: SQLite's own log reaches standard error too. The
  // real program: SQLite's log hook is installed once per process, before SQLite starts.
  use_binary();
  env()["SEO_LOG"] = "trace";
  env()["NO_COLOR"] = "1";
  // The first run creates the file, and the second opens the file the first left.
  for (const char* label : {"fresh", "existing"}) {
    const auto r = run({"--db", (dir() / "log.sqlite").string(), "sites"});
    EXPECT_EQ(r.status, 0) << label << " " << describe(r);
    EXPECT_THAT(r.err, Not(HasSubstr("ERROR"))) << label;
    EXPECT_THAT(r.err, Not(HasSubstr(" WARN "))) << label;
  }
}

TEST_F(RunTest, ServeWithAnEmptyDatabasePathSharesTheDefaultFileAcrossConnections) {
  // An empty path would give each database connection of serve a private temporary database:
  // what one request writes, another connection cannot see and nothing reaches a file.
  const std::uint16_t port = support::closed_port();
  const std::string token = "0123456789abcdef0123";
  env()["SEO_API_TOKEN"] = token;
  env()["SEO_NO_SCHEDULE"] = "true";
  env()["NO_COLOR"] = "1";
  ProcessOptions options;
  options.args = {"serve", "--db", "", "--listen", "127.0.0.1:" + std::to_string(port)};
  options.env = env();
  options.cwd = dir();
  options.timeout = std::chrono::seconds(60);
  std::promise<pid_t> started;
  // The callback hands the child's pid to this thread so that the child can be signalled after the
  // requests.
  options.on_start = [&](pid_t pid) { started.set_value(pid); };
  ProcessResult result;
  std::thread child([&] { result = run_process(KESTRUNE_BINARY, options); });
  // This blocks until the child process has started.
  const pid_t pid = started.get_future().get();

  const std::vector<std::pair<std::string, std::string>> auth = {
      {"Authorization", "Bearer " + token}};
  HttpResponse status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop polls every 20 ms for up to 30 s until serve accepts connections; connection failures
  // before then surface as runtime_error.
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      status = http_request(port, "GET", "/api/status", auth);
      break;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // not listening yet
    }
  }
  EXPECT_EQ(status.status, 200) << status.body;
  // The site is written through one request and read through another; with a private database per
  // connection, the listing could miss the site.
  const auto added =
      http_request(port, "POST", "/api/sites", {auth[0], {"Content-Type", "application/json"}},
                   R"({"domain":"example.com"})");
  EXPECT_EQ(added.status, 201) << added.body;
  const auto listed = http_request(port, "GET", "/api/sites", auth);
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(listed.body, HasSubstr("\"example.com\""));

  ::kill(pid, SIGTERM);
  child.join();
  // The child ends from the SIGTERM itself, and its log names seo.sqlite as the database.
  EXPECT_EQ(result.signal, SIGTERM) << describe(result);
  EXPECT_THAT(result.err, HasSubstr("db=seo.sqlite"));
  // A later run on the default file finds the site that serve stored.
  EXPECT_EQ(run({"sites"}).out, "example.com\t\n") << "the default file holds the site";
}

TEST_F(RunTest, DatabaseThatCannotBeOpenedFailsWithSqlitesOwnDebugText) {
  const auto r = run({"--db", (dir() / "no" / "such" / "db.sqlite").string(), "sites"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Sqlite { code: 14, message: \"unable to open database file\" }\n");
}

TEST_F(RunTest, ClosedStandardStreamsAreReopenedOnDevNull) {
  // With standard output closed the result line must go nowhere rather than fail the command.
  ProcessOptions options;
  options.args = {"--db", db_path(), "add-site", "example.com"};
  options.env = env();
  options.cwd = dir();
  // All three standard descriptors are closed in the child before exec; add-site still succeeds
  // and its row is in the database.
  options.closed_fds = {0, 1, 2};
  const auto r = run_process(KESTRUNE_BINARY, options);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(run_db({"sites"}).out, "example.com\t\n");
}

TEST_F(RunTest, OutputToAClosedPipeFailsTheCommandInsteadOfKillingIt) {
  // SIGPIPE is ignored: writing to a pipe without reader fails with EPIPE and status 1.
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const pid_t pid = ::fork();
  // The child restores the default SIGPIPE so that only the program's own handling can keep it
  // alive; status 127 marks a failed exec.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(fds[1], 1);
    const std::string db = db_path();
    ::execl(KESTRUNE_BINARY, KESTRUNE_BINARY, "--db", db.c_str(), "sites", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The process must exit normally rather than die by signal, with status 1.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(RunTest, McpAnswerToAClosedPipeEndsWithTheWriteError) {
  const auto input = write_file("in.txt", "{\"id\":1,\"method\":\"ping\"}\n");
  const auto errors = dir() / "err.txt";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const pid_t pid = ::fork();
  // Standard output goes to a pipe with no reader, input comes from the file, and standard error
  // goes to a file so that the message can be read back.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(fds[1], 1);
    ::dup2(::open(input.c_str(), O_RDONLY), 0);
    ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    char token[] = "SEO_API_TOKEN=t";
    // The token is the only environment entry, which is enough for mcp to start.
    char* env[] = {token, nullptr};
    ::execle(KESTRUNE_BINARY, KESTRUNE_BINARY, "mcp", nullptr, env);
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream err(errors);
  const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  // Code 32 is the errno for a broken pipe.
  EXPECT_THAT(text, StartsWith("Error: Os { code: 32, kind: BrokenPipe, message: "));
}

}  // namespace
}  // namespace kestrune::testing
