// The parsed record of a command line: defaults, environment fallbacks and value checks.
#include "cli/grammar.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/env.hpp"

namespace kestrune::cli {
namespace {

using ::testing::HasSubstr;

// Puts "kestrune" in front as the program name, so each test gives its arguments starting from the
// command.
std::variant<Cli, ParseExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kestrune");
  return parse_command_line(args);
}

// Parses the line and returns the command record of type T. When parsing exits, or produces
// another command, it records a failure and returns a default T. When db is given, it also
// receives the database path the parse settled on.
template <class T>
T parse_as(const std::vector<std::string>& args, std::string* db = nullptr) {
  auto result = parse(args);
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << "parse failed: " << exit->err;
    return T{};
  }
  const Cli& cli = std::get<Cli>(result);
  if (db) *db = cli.db;
  // A command of a different kind is reported by its name through command_name.
  if (!std::holds_alternative<T>(cli.command)) {
    ADD_FAILURE() << "parsed as " << command_name(cli.command);
    return T{};
  }
  return std::get<T>(cli.command);
}

// Gives the exit status for a line that stops the parse, or -1 when it parses into a Cli. The
// cases below use -1 to mean "parsed".
int exit_status(const std::vector<std::string>& args) {
  auto result = parse(args);
  auto* exit = std::get_if<ParseExit>(&result);
  return exit ? exit->status : -1;
}

TEST(Grammar, DefaultsWithAnEmptyEnvironment) {
  testing::ScopedEnv env;
  std::string db;
  const auto serve = parse_as<Serve>({"serve"}, &db);
  EXPECT_EQ(db, "seo.sqlite");
  EXPECT_EQ(serve.listen, "127.0.0.1:8091");
  EXPECT_EQ(serve.api_token, std::nullopt);
  EXPECT_FALSE(serve.no_schedule);
  // mcp's default URL is serve's default address with an http scheme.
  EXPECT_EQ(parse_as<Mcp>({"mcp", "--api-token", "t"}).url, "http://127.0.0.1:8091");
  EXPECT_EQ(parse_as<Sync>({"sync", "a.com"}).days, 28u);
  EXPECT_EQ(parse_as<Wins>({"wins", "a.com"}).days, 28u);
  EXPECT_EQ(parse_as<AddSite>({"add-site", "a.com"}).gsc, std::nullopt);
  EXPECT_EQ(parse_as<Sitemap>({"sitemap", "a.com"}).url, std::nullopt);
  EXPECT_TRUE(parse_as<Authority>({"authority"}).domains.empty());
  const auto coach_args = parse_as<Coach>({"coach"});
  // The coach domain default comes from coach::k_default_coach_domain, and no sitemap is set.
  EXPECT_EQ(coach_args.domain, coach::k_default_coach_domain);
  EXPECT_EQ(coach_args.sitemap, std::nullopt);
}

TEST(Grammar, ValuesAreTakenAsGiven) {
  testing::ScopedEnv env;
  // An empty or blank value is kept exactly as given, with no trimming. The optional holds "" or "
  // ", which differs from nullopt, meaning not given.
  EXPECT_EQ(parse_as<AddSite>({"add-site", "a.com", "--gsc", ""}).gsc, std::string());
  EXPECT_EQ(parse_as<Sitemap>({"sitemap", "a.com", "--url", " "}).url, std::string(" "));
  EXPECT_EQ(parse_as<AddPrompt>({"add-prompt", " a.com ", " two words "}).prompt, " two words ");
  EXPECT_EQ(parse_as<Mcp>({"mcp", "--api-token", ""}).api_token, "");
  EXPECT_EQ(parse_as<Authority>({"authority", "a.example", "b.example"}).domains,
            (std::vector<std::string>{"a.example", "b.example"}));
  const auto backlinks = parse_as<Backlinks>({"backlinks", "a.com", "--all", "--check"});
  // Each switch is independent: --all and --check are set while refresh stays false.
  EXPECT_TRUE(backlinks.all && backlinks.check && !backlinks.refresh);
  const auto coach = parse_as<Coach>({"coach", "b.com", "--video", "--build", "--sitemap", "s"});
  EXPECT_EQ(coach.domain, "b.com");
  EXPECT_EQ(coach.sitemap, std::string("s"));
  EXPECT_TRUE(coach.video && coach.build && !coach.json && !coach.pillar);
}

// Days accepts only decimal digits, up to 4294967295 (2^32 - 1). "010" reads as 10. The next value
// up, 4294967296, overflows and is refused, as are a sign, hex, a leading space, an exponent and
// the empty string.
TEST(Grammar, DaysIsAnUnsigned32BitDecimal) {
  testing::ScopedEnv env;
  struct Case {
    const char* text;
    std::optional<std::uint32_t> days;
  } cases[] = {{"0", 0},   {"90", 90},  {"010", 10},  {"4294967295", 4294967295u},
               {"-1", {}}, {"abc", {}}, {"0x10", {}}, {"4294967296", {}},
               {"", {}},   {" 5", {}},  {"1e3", {}}};
  for (const auto& c : cases) {
    if (c.days) {
      EXPECT_EQ(parse_as<Sync>({"sync", "a.com", "--days", c.text}).days, *c.days) << c.text;
    } else {
      // A refused value ends the parse with status 2, the status used for command-line errors.
      EXPECT_EQ(exit_status({"sync", "a.com", "--days", c.text}), 2) << c.text;
    }
  }
}

// Listen must be a numeric IP and port, with IPv6 inside brackets. The value is stored normalised:
// "[0:0:0:0:0:0:0:1]:08091" becomes "[::1]:8091". A leading zero is accepted in the port but
// refused in an IPv4 part, as "01" shows. Port 65536 is out of range, and host names, a missing
// port and unbracketed IPv6 are refused.
TEST(Grammar, ListenIsANumericSocketAddressInItsUsualForm) {
  testing::ScopedEnv env;
  struct Case {
    const char* text;
    const char* listen;  // null: refused
  } cases[] = {
      {"0.0.0.0:80", "0.0.0.0:80"}, {"127.0.0.1:0", "127.0.0.1:0"},
      {"[::1]:9000", "[::1]:9000"}, {"[0:0:0:0:0:0:0:1]:08091", "[::1]:8091"},
      {"localhost:9000", nullptr},  {"127.0.0.1", nullptr},
      {"::1:80", nullptr},          {"127.0.0.1:65536", nullptr},
      {"127.0.0.01:80", nullptr},   {"[::1]:", nullptr},
  };
  for (const auto& c : cases) {
    if (c.listen) {
      EXPECT_EQ(parse_as<Serve>({"serve", "--listen", c.text}).listen, c.listen) << c.text;
    } else {
      EXPECT_EQ(exit_status({"serve", "--listen", c.text}), 2) << c.text;
    }
  }
}

// Each SEO_ variable fills its value only when the option is absent. The options given on mcp's
// line, and --db after the command, win over the variables.
TEST(Grammar, EnvironmentFallbacksAndTheirPriority) {
  testing::ScopedEnv env;
  env.set("SEO_DATABASE", "env.sqlite");
  env.set("SEO_LISTEN", "[::]:1234");
  env.set("SEO_API_TOKEN", "from-env");
  env.set("SEO_URL", "http://127.0.0.2:1");
  std::string db;
  const auto serve = parse_as<Serve>({"serve"}, &db);
  EXPECT_EQ(db, "env.sqlite");
  EXPECT_EQ(serve.listen, "[::]:1234");
  EXPECT_EQ(serve.api_token, std::string("from-env"));
  const auto mcp = parse_as<Mcp>({"mcp", "--url", "http://x", "--api-token", "opt"}, &db);
  EXPECT_EQ(mcp.url, "http://x");
  EXPECT_EQ(mcp.api_token, "opt");
  EXPECT_EQ(parse_as<Mcp>({"mcp"}).url, "http://127.0.0.2:1");
  parse_as<Sites>({"sites", "--db", "opt.sqlite"}, &db);
  EXPECT_EQ(db, "opt.sqlite");

  struct Case {
    const char* value;
    int status;  // -1: parsed
    bool no_schedule;
  } cases[] = {{"true", -1, true}, {"false", -1, false}, {"1", 2, false}, {"yes", 2, false}};
  for (const auto& c : cases) {
    env.set("SEO_NO_SCHEDULE", c.value);
    EXPECT_EQ(exit_status({"serve"}), c.status) << c.value;
    if (c.status == -1) {
      EXPECT_EQ(parse_as<Serve>({"serve"}).no_schedule, c.no_schedule) << c.value;
    }
  }
  // SEO_NO_SCHEDULE is still "yes" from the last case. The parse succeeds anyway, so the bare
  // switch wins and the variable's bad value is not checked.
  EXPECT_TRUE(parse_as<Serve>({"serve", "--no-schedule"}).no_schedule);
}

TEST(Grammar, AVariableSetToTheEmptyTextIsAValue) {
  testing::ScopedEnv env;
  // Neither replaced by the default nor skipped: an empty switch or address value is refused.
  env.set("SEO_NO_SCHEDULE", "");
  // An empty SEO_NO_SCHEDULE is refused even when everything else on the line is valid.
  EXPECT_EQ(exit_status({"serve", "--listen", "127.0.0.1:1"}), 2);
  env.unset("SEO_NO_SCHEDULE");
  env.set("SEO_LISTEN", "");
  // An empty SEO_LISTEN is an empty address, refused the same way as `--listen ""`.
  EXPECT_EQ(exit_status({"serve"}), 2);
  env.set("SEO_API_TOKEN", "");
  env.set("SEO_URL", "");
  const auto serve = parse_as<Serve>({"serve", "--listen", "127.0.0.1:1"});
  EXPECT_EQ(serve.api_token, std::string());  // given, and too short for serve's token rule
  EXPECT_FALSE(serve.no_schedule);
  // mcp's required token is present, empty; so is its base URL.
  const auto mcp = parse_as<Mcp>({"mcp"});
  EXPECT_EQ(mcp.api_token, "");
  // Both empty variables supply values: mcp gets an empty token and an empty base URL rather than
  // the defaults.
  EXPECT_EQ(mcp.url, "");
  // An empty database variable keeps the default file: the empty path would be SQLite's
  // throwaway temporary database, and every command would lose its writes silently.
  env.set("SEO_DATABASE", "");
  std::string db;
  parse_as<Sites>({"sites"}, &db);
  EXPECT_EQ(db, "seo.sqlite");
}

// A version switch is handled only before the command: "--version sites" exits with 0. After a
// command, --version and -V are unexpected arguments with status 2.
TEST(Grammar, OnlyTheTopLevelHasAVersionSwitch) {
  testing::ScopedEnv env;
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--version"}, 0},          {{"-V"}, 0},          {{"--version", "sites"}, 0},
      {{"sites", "--version"}, 2}, {{"sites", "-V"}, 2}, {{"add-site", "a.com", "--version"}, 2},
      {{"serve", "-V"}, 2},
  };
  for (const auto& c : cases) {
    auto result = parse(c.args);
    const auto* exit = std::get_if<ParseExit>(&result);
    ASSERT_NE(exit, nullptr) << c.args.back();
    EXPECT_EQ(exit->status, c.status) << c.args.front() << " " << c.args.back();
    if (c.status == 0) {
      // The version answer goes to stdout, and it is "kestrune 0.1.0" followed by a newline.
      EXPECT_EQ(exit->out, "kestrune 0.1.0\n");
    } else {
      // The error names the offending switch, which is always the last argument in these cases.
      EXPECT_THAT(exit->err, HasSubstr("unexpected argument '" + c.args.back() + "' found"));
    }
  }
}

// Although SEO_API_TOKEN supplies serve's and mcp's token, no help page shows its value.
TEST(Grammar, HelpShowsTheTextsButNeverATokenValue) {
  testing::ScopedEnv env;
  env.set("SEO_API_TOKEN", "very-secret-token-value");
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--help"}, "Search Console quick wins, PageSpeed and AI mention tracking (SQLite)"},
      {{"--help"}, "`SQLite` database file"},
      {{"serve", "--help"}, "Bearer token for the admin API"},
      {{"help", "mcp"},
       "MCP server on stdio for AI clients (Claude Code, etc.), calling a running `kestrune "
       "serve`"},
      {{"help", "sitemap"},
       "Sitemap URL to use from now on (\"\" = discover from robots.txt / /sitemap.xml)"},
      {{"backlinks", "--help"},
       "Fetch Open `PageRank` scores first (needs `SEO_OPENPAGERANK_KEY`)"},
      {{"authority", "--help"},
       "Domain authority (\"DR checker\"): snapshot now and print the latest scores as JSON. "
       "Domains given here are watched from now on (weekly snapshots)"},
      {{"coach", "--help"}, "Target domain (defaults to example.com)"},
      {{"coach", "--help"}, "Print only the Video Proof and `YouTube` Studio briefs"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 0);
    EXPECT_THAT(exit.out, HasSubstr(c.text)) << c.args[0];
    // Every page is checked for the start of the token value, not only the pages of the commands
    // that use it.
    EXPECT_THAT(exit.out, ::testing::Not(HasSubstr("very-secret"))) << c.args[0];
  }
}

// The whole error text for a command-line error of `usage`'s command.
std::string usage_error_text(const std::string& message, const std::string& usage) {
  // For example, ("unexpected argument 'x' found", "kestrune sites [OPTIONS]") gives "error:
  // unexpected argument 'x' found\n\nUsage: kestrune sites [OPTIONS]\n\nFor more information, try
  // '--help'.\n".
  return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

// Every switch, including help and version at the top level and in a command, refuses an attached
// "=value", whatever the value.
TEST(Grammar, SwitchesTakeNoValue) {
  testing::ScopedEnv env;
  struct Case {
    std::vector<std::string> before;  // the command line up to the switch
    const char* name;
    const char* usage;
  } cases[] = {
      {{"serve"}, "--no-schedule", "kestrune serve [OPTIONS]"},
      {{"sitemap", "a.com"}, "--submit", "kestrune sitemap [OPTIONS] DOMAIN"},
      {{"backlinks", "a.com"}, "--refresh", "kestrune backlinks [OPTIONS] DOMAIN"},
      {{"backlinks", "a.com"}, "--check", "kestrune backlinks [OPTIONS] DOMAIN"},
      {{"backlinks", "a.com"}, "--all", "kestrune backlinks [OPTIONS] DOMAIN"},
      {{"scan", "a.com"}, "--json", "kestrune scan [OPTIONS] DOMAIN"},
      {{"coach"}, "--json", "kestrune coach [OPTIONS] [DOMAIN]"},
      {{"coach"}, "--pillar", "kestrune coach [OPTIONS] [DOMAIN]"},
      {{"coach"}, "--video", "kestrune coach [OPTIONS] [DOMAIN]"},
      {{"coach"}, "--build", "kestrune coach [OPTIONS] [DOMAIN]"},
      {{}, "--help", "kestrune [OPTIONS] SUBCOMMAND"},
      {{}, "-h", "kestrune [OPTIONS] SUBCOMMAND"},
      {{}, "--version", "kestrune [OPTIONS] SUBCOMMAND"},
      {{}, "-V", "kestrune [OPTIONS] SUBCOMMAND"},
      {{"add-site", "a.com"}, "--help", "kestrune add-site [OPTIONS] DOMAIN"},
      {{"sync", "a.com"}, "-h", "kestrune sync [OPTIONS] DOMAIN"},
  };
  for (const auto& c : cases) {
    // The empty value is refused too. "--all=" is an error, while a value option such as "--url="
    // takes the empty text, as the next test shows.
    for (const std::string value : {"true", "false", "", "1"}) {
      auto args = c.before;
      args.push_back(std::string(c.name) + "=" + value);
      const std::string label = args.empty() ? "" : args.front() + " " + args.back();
      auto result = parse(args);
      const auto* exit = std::get_if<ParseExit>(&result);
      ASSERT_NE(exit, nullptr) << label;
      EXPECT_EQ(exit->status, 2) << label;
      EXPECT_EQ(exit->out, "") << label;
      EXPECT_EQ(exit->err, usage_error_text("unexpected value '" + value + "' for '" + c.name +
                                                "' found; no more were expected",
                                            c.usage))
          << label;
    }
  }
  // Given bare, each switch is set; text that only looks like a switch with a value stays text
  // where it is a value or comes after "--".
  EXPECT_TRUE(parse_as<Serve>({"serve", "--no-schedule"}).no_schedule);
  EXPECT_TRUE(parse_as<Sitemap>({"sitemap", "a.com", "--submit"}).submit);
  const auto backlinks =
      parse_as<Backlinks>({"backlinks", "a.com", "--refresh", "--check", "--all"});
  EXPECT_TRUE(backlinks.refresh && backlinks.check && backlinks.all);
  EXPECT_TRUE(parse_as<Scan>({"scan", "a.com", "--json"}).json);
  const auto coach = parse_as<Coach>({"coach", "--json", "--pillar", "--video", "--build"});
  EXPECT_TRUE(coach.json && coach.pillar && coach.video && coach.build);
  // "--submit=true" here is --url's value and stays as text, so submit is not set.
  EXPECT_EQ(parse_as<Sitemap>({"sitemap", "a.com", "--url=--submit=true"}).url,
            std::string("--submit=true"));
  // After "--", "--json=1" is the positional prompt.
  EXPECT_EQ(parse_as<AddPrompt>({"add-prompt", "a.com", "--", "--json=1"}).prompt, "--json=1");
}

TEST(Grammar, AnEmptyValueAfterEqualsIsTheEmptyValue) {
  testing::ScopedEnv env;
  // Without the rewrite the parser would take the next argument as the value.
  EXPECT_EQ(parse_as<Sitemap>({"sitemap", "--url=", "a.com"}).url, std::string());
  EXPECT_EQ(parse_as<AddSite>({"add-site", "--gsc=", "a.com"}).gsc, std::string());
  EXPECT_EQ(parse_as<Coach>({"coach", "--sitemap=", "b.com"}).sitemap, std::string());
  EXPECT_EQ(parse_as<Mcp>({"mcp", "--api-token=", "--url=http://x"}).api_token, "");
  // An empty days value is refused with status 2, as in the days table.
  EXPECT_EQ(exit_status({"sync", "--days=", "a.com"}), 2);
  // The empty listen value is refused. "--no-schedule" after it is not taken as the address.
  EXPECT_EQ(exit_status({"serve", "--listen=", "--no-schedule"}), 2);
}

TEST(Grammar, AnEmptyDatabasePathKeepsTheDefaultFile) {
  testing::ScopedEnv env;
  // SQLite reads the empty name as a private temporary database: every write would be lost.
  struct Case {
    std::vector<std::string> args;
    const char* env_db;  // SEO_DATABASE, or null
  } cases[] = {
      {{"--db", "", "sites"}, nullptr},
      {{"sites", "--db", ""}, nullptr},
      {{"--db=", "sites"}, nullptr},
      {{"sites", "--db="}, nullptr},
      {{"--db", "", "sites"},
       "env.sqlite"},  // given on the command line, it wins over the variable
      {{"sites"}, ""},
  };
  for (const auto& c : cases) {
    if (c.env_db) {
      env.set("SEO_DATABASE", c.env_db);
    } else {
      env.unset("SEO_DATABASE");
    }
    std::string db;
    parse_as<Sites>(c.args, &db);
    // In every case, including an empty --db given over SEO_DATABASE=env.sqlite, the path is
    // seo.sqlite. An empty option does not fall back to the variable.
    EXPECT_EQ(db, "seo.sqlite") << c.args.front() << " " << c.args.back();
  }
  env.unset("SEO_DATABASE");
  std::string db;
  // The empty string is taken as --db's value, so "--listen" after it is still parsed as its own
  // option.
  const auto serve = parse_as<Serve>({"serve", "--db", "", "--listen", "127.0.0.1:1"}, &db);
  EXPECT_EQ(db, "seo.sqlite");
  EXPECT_EQ(serve.listen, "127.0.0.1:1");
}

TEST(Grammar, HelpWithoutACommandIsTheProgramsHelp) {
  testing::ScopedEnv env;
  auto program = parse({"--help"});
  auto help = parse({"help"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(program));
  ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
  const auto& help_exit = std::get<ParseExit>(help);
  EXPECT_EQ(help_exit.status, 0);
  EXPECT_EQ(help_exit.err, "");
  // "help" alone prints the same page as "--help", with status 0 and nothing on stderr.
  EXPECT_EQ(help_exit.out, std::get<ParseExit>(program).out);
  EXPECT_THAT(help_exit.out,
              ::testing::StartsWith(
                  "Search Console quick wins, PageSpeed and AI mention tracking (SQLite)\n"
                  "Usage: kestrune [OPTIONS] SUBCOMMAND\n"));
  // With a command it is that command's help, as with the command's own switch.
  EXPECT_EQ(std::get<ParseExit>(parse({"help", "sync"})).out,
            std::get<ParseExit>(parse({"sync", "--help"})).out);
}

// Every surplus argument is named in the order given, with the plural "arguments" when there are
// several. Options between them are still parsed: "--db x.sqlite" is consumed, which leaves 'c',
// 'd' and 'e'. Unknown options are listed the same way.
TEST(Grammar, SurplusArgumentsAreListedInTheOrderGiven) {
  testing::ScopedEnv env;
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* usage;
  } cases[] = {
      {{"sites", "add-site", "b.com"},
       "unexpected arguments 'add-site', 'b.com' found",
       "kestrune sites [OPTIONS]"},
      {{"sites", "x"}, "unexpected argument 'x' found", "kestrune sites [OPTIONS]"},
      {{"add-prompt", "example.com", "best", "tools"},
       "unexpected argument 'tools' found",
       "kestrune add-prompt [OPTIONS] DOMAIN PROMPT"},
      {{"add-prompt", "a.com", "b", "c", "--db", "x.sqlite", "d", "e"},
       "unexpected arguments 'c', 'd', 'e' found",
       "kestrune add-prompt [OPTIONS] DOMAIN PROMPT"},
      {{"help", "add-site", "b.com"},
       "unexpected argument 'b.com' found",
       "kestrune help [OPTIONS] [COMMAND]"},
      {{"sites", "--bogus", "--other"},
       "unexpected arguments '--bogus', '--other' found",
       "kestrune sites [OPTIONS]"},
      {{"coach", "a.com", "b.com"},
       "unexpected argument 'b.com' found",
       "kestrune coach [OPTIONS] [DOMAIN]"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.args);
    const auto* exit = std::get_if<ParseExit>(&result);
    ASSERT_NE(exit, nullptr) << c.message;
    EXPECT_EQ(exit->status, 2) << c.message;
    EXPECT_EQ(exit->out, "");
    // Nothing goes to stdout; the whole message, ending with the command's usage line, goes to
    // stderr.
    EXPECT_EQ(exit->err, usage_error_text(c.message, c.usage));
  }
}

TEST(Grammar, ArgumentsThatAreNotUtf8AreRefused) {
  testing::ScopedEnv env;
  // The byte 0xff cannot occur in UTF-8, so the domain argument is refused with status 2.
  EXPECT_EQ(exit_status({"add-site", "a\xff.com"}), 2);
}

}  // namespace
}  // namespace kestrune::cli
