#include "cli/grammar.hpp"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>

#include "core/text.hpp"

namespace kestrune::cli {

namespace {

constexpr const char* k_program = "kestrune";
constexpr const char* k_version = KESTRUNE_VERSION;  // the project version in CMakeLists.txt
constexpr const char* k_about =
    "Search Console quick wins, PageSpeed and AI mention tracking (SQLite)";

// Digits only, at most `max_digits` of them.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A numeric socket address in its usual text form ("127.0.0.1:8091", "[::1]:80"): an IPv4
// address or an IPv6 address in brackets, then ":" and a port. Host names are refused.
std::optional<std::string> canonical_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const auto port = parse_decimal(text.substr(colon + 1), 5);
  if (!port || *port > 65535) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr addr{};
    if (::inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return std::nullopt;
    ::inet_ntop(AF_INET6, &addr, buffer, sizeof buffer);
    return "[" + std::string(buffer) + "]:" + std::to_string(*port);
  }
  const std::string ipv4(host);
  in_addr addr{};
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr) != 1) return std::nullopt;
  ::inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
  return std::string(buffer) + ":" + std::to_string(*port);
}

const CLI::Validator k_socket_address(
    [](std::string& value) -> std::string {
      auto canonical = canonical_socket_address(value);
      if (!canonical) return "invalid socket address syntax: '" + value + "'";
      value = *canonical;
      return {};
    },
    "", "socket address");

// A decimal number from 0 to 4294967295, rewritten without leading zeros so that the later
// conversion cannot read it as octal.
const CLI::Validator k_u32(
    [](std::string& value) -> std::string {
      std::string_view digits = value;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      auto number = parse_decimal(digits, 10);
      if (!number || *number > 0xFFFFFFFFull)
        return "invalid value '" + value + "': expected a number from 0 to 4294967295";
      value = std::to_string(*number);
      return {};
    },
    "", "u32");

// Storage the parser writes into; turned into a Cli after a successful parse.
struct Values {
  Cli cli;
  Serve serve;
  CLI::Option* listen = nullptr;
  CLI::Option* serve_token = nullptr;
  CLI::Option* no_schedule = nullptr;
  Mcp mcp;
  CLI::Option* mcp_url = nullptr;
  CLI::Option* mcp_token = nullptr;
  AddSite add_site;
  CLI::Option* gsc = nullptr;
  Sync sync;
  Wins wins;
  AddPrompt add_prompt;
  Track track;
  Sitemap sitemap;
  CLI::Option* sitemap_url = nullptr;
  Backlinks backlinks;
  Authority authority;
  Scan scan;
  Coach coach;
  CLI::Option* coach_sitemap = nullptr;
  std::string serve_token_value;
  std::string gsc_value;
  std::string sitemap_url_value;
  std::string coach_sitemap_value;
  std::string help_topic;
};

CLI::Option* add_domain(CLI::App& sub, std::string& target) {
  return sub.add_option("DOMAIN", target)->required()->type_name("");
}

template <class T>
CLI::Option* add_value(CLI::App& sub, const std::string& name, T& target,
                       const std::string& value_name, const std::string& help = "") {
  return sub.add_option(name, target, help)->type_name("<" + value_name + ">");
}

void build_subcommands(CLI::App& app, Values& v) {
  {
    auto* sub = app.add_subcommand(
        "serve", "Run the HTTP API (and the daily/weekly jobs unless --no-schedule)");
    v.listen = add_value(*sub, "--listen", v.serve.listen, "LISTEN")
                   ->envname("SEO_LISTEN")
                   ->capture_default_str()
                   ->transform(k_socket_address);
    v.serve_token = add_value(*sub, "--api-token", v.serve_token_value, "API_TOKEN",
                              "Bearer token for the admin API")
                        ->envname("SEO_API_TOKEN");
    v.no_schedule = sub->add_flag("--no-schedule", v.serve.no_schedule);
  }
  {
    auto* sub = app.add_subcommand(
        "mcp",
        "MCP server on stdio for AI clients (Claude Code, etc.), calling a running `kestrune "
        "serve`");
    v.mcp_url =
        add_value(*sub, "--url", v.mcp.url, "URL")->envname("SEO_URL")->capture_default_str();
    // Required, but checked after parsing: a variable set to the empty text also provides it.
    v.mcp_token =
        add_value(*sub, "--api-token", v.mcp.api_token, "API_TOKEN")->envname("SEO_API_TOKEN");
  }
  {
    auto* sub =
        app.add_subcommand("add-site", "Register a site (domain without scheme, e.g. example.com)");
    add_domain(*sub, v.add_site.domain);
    v.gsc = add_value(*sub, "--gsc", v.gsc_value, "GSC",
                      "Search Console property, e.g. sc-domain:example.com");
  }
  app.add_subcommand("sites", "List registered sites");
  {
    auto* sub = app.add_subcommand("sync", "Sync Search Console now");
    add_domain(*sub, v.sync.domain);
    add_value(*sub, "--days", v.sync.days, "DAYS")->capture_default_str()->transform(k_u32);
  }
  {
    auto* sub = app.add_subcommand("wins", "Print quick wins as JSON");
    add_domain(*sub, v.wins.domain);
    add_value(*sub, "--days", v.wins.days, "DAYS")->capture_default_str()->transform(k_u32);
  }
  {
    auto* sub = app.add_subcommand("add-prompt", "Add a buyer question to track");
    add_domain(*sub, v.add_prompt.domain);
    sub->add_option("PROMPT", v.add_prompt.prompt)->required()->type_name("");
  }
  {
    auto* sub = app.add_subcommand("track",
                                   "Ask every engine every active prompt now and print the report");
    add_domain(*sub, v.track.domain);
  }
  {
    auto* sub = app.add_subcommand("sitemap", "Check the sitemap now and print the report as JSON");
    add_domain(*sub, v.sitemap.domain);
    v.sitemap_url = add_value(
        *sub, "--url", v.sitemap_url_value, "URL",
        "Sitemap URL to use from now on (\"\" = discover from robots.txt / /sitemap.xml)");
    sub->add_flag("--submit", v.sitemap.submit, "Also submit it to Search Console");
  }
  {
    auto* sub = app.add_subcommand(
        "backlinks",
        "Print free backlink opportunities (highest authority first) as tab-separated lines");
    add_domain(*sub, v.backlinks.domain);
    sub->add_flag("--refresh", v.backlinks.refresh,
                  "Fetch Open `PageRank` scores first (needs `SEO_OPENPAGERANK_KEY`)");
    sub->add_flag("--check", v.backlinks.check,
                  "Re-check every submitted/live listing for the link");
    sub->add_flag("--all", v.backlinks.all, "Include paid listings");
  }
  {
    auto* sub = app.add_subcommand(
        "authority",
        "Domain authority (\"DR checker\"): snapshot now and print the latest scores as JSON. "
        "Domains given here are watched from now on (weekly snapshots)");
    sub->add_option("DOMAINS", v.authority.domains)->type_name("");
  }
  {
    auto* sub = app.add_subcommand(
        "scan", "Scan a prospect domain for high-value growth & sovereign migration opportunities");
    add_domain(*sub, v.scan.domain);
    sub->add_flag("--json", v.scan.json, "Output clean JSON instead of formatted terminal summary");
  }
  {
    auto* sub = app.add_subcommand(
        "coach",
        "Universal Growth Coach: audit presence for any website, generate SEO pillar blueprints, "
        "video briefs & build backlog");
    sub->add_option(
           "DOMAIN", v.coach.domain,
           "Target domain (defaults to " + std::string(coach::k_default_coach_domain) + ")")
        ->type_name("")
        ->capture_default_str();
    v.coach_sitemap = add_value(*sub, "--sitemap", v.coach_sitemap_value, "SITEMAP",
                                "Optional custom sitemap URL");
    sub->add_flag("--json", v.coach.json,
                  "Output clean JSON instead of formatted terminal summary");
    sub->add_flag("--pillar", v.coach.pillar, "Print only the SEO Pillar Content blueprints");
    sub->add_flag("--video", v.coach.video,
                  "Print only the Video Proof and `YouTube` Studio briefs");
    sub->add_flag("--build", v.coach.build, "Print only the Sovereign Build Roadmap tasks");
  }
  {
    auto* sub =
        app.add_subcommand("help", "Print this message or the help of the given subcommand");
    sub->add_option("COMMAND", v.help_topic)->type_name("");
  }
}

// CLI11's layout with clap-like details: "Arguments" for positionals, "[default: ..]" and
// "[env: ..]" after an option's value name (never the variable's value), no "REQUIRED" marks.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() {
    label("Positionals", "Arguments");
    column_width(28);
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out;
    if (opt->get_type_size() != 0 && !opt->get_type_name().empty())
      out += " " + opt->get_type_name();
    if (!opt->get_default_str().empty()) out += " [default: " + opt->get_default_str() + "]";
    if (!opt->get_envname().empty()) out += " [env: " + opt->get_envname() + "]";
    return out;
  }
};

std::unique_ptr<CLI::App> build_cli(Values& v) {
  auto app = std::make_unique<CLI::App>(k_about, k_program);
  app->formatter(std::make_shared<HelpFormatter>());
  app->set_version_flag("-V,--version", std::string(k_program) + " " + k_version);
  // An empty SEO_DATABASE is passed over by CLI11; an empty value is replaced after the parse.
  app->add_option("--db", v.cli.db, "`SQLite` database file")
      ->type_name("<DB>")
      ->envname("SEO_DATABASE")
      ->capture_default_str();
  app->require_subcommand(1);
  // Options a subcommand does not know (--db) are handed up to the top level, so the global option
  // may stand before or after the subcommand's name.
  app->fallthrough();
  build_subcommands(*app, v);
  return app;
}

std::string usage_of(const CLI::App& app, const CLI::App* sub) {
  const CLI::App& target = sub ? *sub : app;
  const std::string name = sub ? std::string(k_program) + " " + sub->get_name() : k_program;
  const CLI::Formatter formatter;
  std::string usage = formatter.make_usage(&target, name);
  while (!usage.empty() && usage.back() == '\n') usage.pop_back();
  while (!usage.empty() && usage.front() == '\n') usage.erase(0, 1);
  return usage;
}

ParseExit usage_error(const CLI::App& app, const CLI::App* sub, const std::string& message) {
  ParseExit exit;
  exit.status = 2;
  exit.err = "error: " + message + "\n\n" + usage_of(app, sub) +
             "\n\nFor more information, try '--help'.\n";
  return exit;
}

const CLI::App* selected_subcommand(const CLI::App& app) {
  auto selected = app.get_subcommands();
  return selected.empty() ? nullptr : selected.front();
}

// CLI11 passes over a variable that is set to the empty text; here it is a value like any other
// and stands in for the missing option. True when `option` was not given on the command line and
// its variable is set but empty.
bool empty_variable(const CLI::Option* option) {
  if (option->count() > 0) return false;
  const char* value = std::getenv(option->get_envname().c_str());
  return value != nullptr && *value == '\0';
}

// SEO_NO_SCHEDULE is read as a boolean: "true" or "false", anything else (the empty text too) is
// refused.
std::optional<std::string> apply_no_schedule_env(Values& v) {
  if (v.no_schedule->count() > 0) return std::nullopt;
  const char* value = std::getenv("SEO_NO_SCHEDULE");
  if (!value) return std::nullopt;
  const std::string_view text(value);
  if (text == "true") {
    v.serve.no_schedule = true;
  } else if (text == "false") {
    v.serve.no_schedule = false;
  } else {
    return "invalid value '" + std::string(text) +
           "' for '--no-schedule' (SEO_NO_SCHEDULE): possible values are true and false";
  }
  return std::nullopt;
}

// The version switch as typed when it stands after the subcommand's name, none when it stands
// before it (where it belongs to the program).
std::optional<std::string> version_switch_after_subcommand(const std::vector<std::string>& args) {
  bool after_name = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg == "-V" || arg == "--version") {
      if (after_name) return arg;
      return std::nullopt;
    }
    if (!after_name && arg == "--db") {
      ++i;  // its value
    } else if (!arg.starts_with("-")) {
      after_name = true;
    }
  }
  return std::nullopt;
}

// The option of `app` that `token` names ("--db", "--db=x", "-V", "-V=x"), none for a token that is
// not an option or names none of `app`.
const CLI::Option* option_named(const CLI::App& app, std::string_view token) {
  std::string name;
  bool is_long = false;
  if (token.starts_with("--") && token.size() > 2) {
    name = std::string(token.substr(2, token.find('=') - 2));
    is_long = true;
  } else if (token.starts_with("-") && token.size() > 1 && token[1] != '-') {
    name = std::string(token.substr(1, 1));
  } else {
    return nullptr;
  }
  for (const CLI::Option* option : app.get_options()) {
    if (is_long ? option->check_lname(name) : option->check_sname(name)) return option;
  }
  return nullptr;
}

bool takes_value(const CLI::Option* option) { return option->get_items_expected_max() > 0; }

// "--name=" with nothing after "=" gives the option the empty value; left as it is, CLI11 would
// take the next argument as the value instead. Rewritten here into "--name" and "" for every
// option that takes a value (anywhere in the grammar); arguments after "--" stay as they are.
std::vector<std::string> split_empty_values(const CLI::App& app,
                                            const std::vector<std::string>& args) {
  std::vector<const CLI::App*> apps = app.get_subcommands([](const CLI::App*) { return true; });
  apps.push_back(&app);
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i > 0 && arg == "--") options_end = true;
    const bool empty_long_value = i > 0 && !options_end && arg.size() > 3 &&
                                  arg.starts_with("--") && arg.back() == '=' &&
                                  arg.find('=') == arg.size() - 1;
    const bool splits = empty_long_value && std::any_of(apps.begin(), apps.end(), [&](auto* a) {
                          const CLI::Option* option = option_named(*a, arg);
                          return option && takes_value(option);
                        });
    if (splits) {
      out.push_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

// A switch given a value ("--submit=true", "--no-schedule=false", "-V=x"): switches take none,
// but CLI11 accepts "=value" on a flag. Checked after the parse, with the switches of the chosen
// subcommand and of the program; the value of an option that takes one is passed over. Returns
// the error message, or none.
std::optional<std::string> switch_given_a_value(const CLI::App& app, const CLI::App* sub,
                                                const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    const CLI::Option* option = sub ? option_named(*sub, arg) : nullptr;
    if (!option) option = option_named(app, arg);
    if (!option) continue;
    const auto equals = arg.find('=');
    if (takes_value(option)) {
      if (equals == std::string::npos) ++i;  // the next argument is its value
      continue;
    }
    // "-V=x" is a short switch followed by "="; "-Vx" is left to CLI11.
    const bool is_long = arg.starts_with("--");
    if (equals != std::string::npos && (is_long || equals == 2)) {
      return "unexpected value '" + arg.substr(equals + 1) + "' for '" + arg.substr(0, equals) +
             "' found; no more were expected";
    }
  }
  return std::nullopt;
}

// CLI11 lists surplus arguments in reverse; this lists them in the order given: those of the
// program if any (CLI11 checks the program first), else those of the chosen subcommand.
std::string surplus_message(const CLI::App& app, const CLI::App* sub) {
  std::vector<std::string> left = app.remaining(false);
  if (left.empty() && sub) left = sub->remaining(false);
  if (left.size() == 1) return "unexpected argument '" + left.front() + "' found";
  std::string quoted;
  for (const std::string& word : left) quoted += (quoted.empty() ? "'" : ", '") + word + "'";
  return "unexpected arguments " + quoted + " found";
}

std::optional<std::string> maybe(const CLI::Option* option, std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return std::move(value);
}

}  // namespace

std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& given) {
  Values v;
  auto app = build_cli(v);
  if (given.size() <= 1) return ParseExit{2, "", app->help()};
  for (std::size_t i = 1; i < given.size(); ++i) {
    if (!core::is_valid_utf8(given[i]))
      return usage_error(*app, nullptr, "invalid UTF-8 was detected in one or more arguments");
  }
  const std::vector<std::string> args = split_empty_values(*app, given);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  const auto refuse_switch_value = [&]() -> std::optional<ParseExit> {
    const CLI::App* sub = selected_subcommand(*app);
    if (auto message = switch_given_a_value(*app, sub, args))
      return usage_error(*app, sub, *message);
    return std::nullopt;
  };
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    if (auto refused = refuse_switch_value()) return *refused;
    return ParseExit{0, app->help(), ""};
  } catch (const CLI::CallForAllHelp&) {
    if (auto refused = refuse_switch_value()) return *refused;
    return ParseExit{0, app->help("", CLI::AppFormatMode::All), ""};
  } catch (const CLI::CallForVersion& e) {
    if (auto refused = refuse_switch_value()) return *refused;
    // Subcommands have no version switch of their own: among a subcommand's arguments the switch
    // reached the top level only through fallthrough.
    const CLI::App* sub = selected_subcommand(*app);
    if (const auto flag = version_switch_after_subcommand(args); sub && flag)
      return usage_error(*app, sub, "unexpected argument '" + *flag + "' found");
    return ParseExit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::ExtrasError&) {
    if (auto refused = refuse_switch_value()) return *refused;
    const CLI::App* sub = selected_subcommand(*app);
    if (!sub) {
      // A word left over where the subcommand belongs is reported as an unknown subcommand.
      const auto left = app->remaining();
      if (!left.empty() && !left.front().starts_with("-"))
        return usage_error(*app, nullptr, "unrecognized subcommand '" + left.front() + "'");
    }
    return usage_error(*app, sub, surplus_message(*app, sub));
  } catch (const CLI::ParseError& e) {
    // "--version=false" is counted as a version switch set to false, and the parse then fails
    // for want of a subcommand: the switch's value is the error to report.
    if (auto refused = refuse_switch_value()) return *refused;
    const CLI::App* sub = selected_subcommand(*app);
    if (!sub) {
      // A word left over is reported itself rather than as a missing subcommand.
      const auto left = app->remaining();
      if (!left.empty()) {
        const std::string& word = left.front();
        return usage_error(*app, nullptr,
                           word.starts_with("-") ? "unexpected argument '" + word + "'"
                                                 : "unrecognized subcommand '" + word + "'");
      }
    }
    return usage_error(*app, sub, e.what());
  }
  if (auto refused = refuse_switch_value()) return *refused;

  const CLI::App* sub = selected_subcommand(*app);
  const std::string name = sub->get_name();
  if (name == "help") {
    // App::help() would describe the chosen subcommand, here `help` itself.
    if (v.help_topic.empty())
      return ParseExit{
          0, app->get_formatter()->make_help(app.get(), k_program, CLI::AppFormatMode::Normal), ""};
    const CLI::App* topic = nullptr;
    for (const CLI::App* candidate : app->get_subcommands({})) {
      if (candidate->get_name() == v.help_topic) topic = candidate;
    }
    if (!topic) return usage_error(*app, sub, "unrecognized subcommand '" + v.help_topic + "'");
    return ParseExit{0, topic->help(k_program), ""};
  }

  Cli cli;
  // The empty path, given as --db "" or by an empty SEO_DATABASE, keeps the default file: SQLite
  // would open a private temporary database for it, so every write would be lost and every
  // connection of `serve` would see a database of its own.
  if (!v.cli.db.empty()) cli.db = std::move(v.cli.db);
  if (name == "serve") {
    if (empty_variable(v.listen))
      return usage_error(*app, sub, "--listen: invalid socket address syntax: '' (SEO_LISTEN)");
    if (auto error = apply_no_schedule_env(v)) return usage_error(*app, sub, *error);
    v.serve.api_token = maybe(v.serve_token, v.serve_token_value);
    if (empty_variable(v.serve_token)) v.serve.api_token = std::string();
    cli.command = std::move(v.serve);
  } else if (name == "mcp") {
    if (v.mcp_token->count() == 0 && !std::getenv("SEO_API_TOKEN"))
      return usage_error(*app, sub, "--api-token is required");
    if (empty_variable(v.mcp_url)) v.mcp.url.clear();
    cli.command = std::move(v.mcp);
  } else if (name == "add-site") {
    v.add_site.gsc = maybe(v.gsc, v.gsc_value);
    cli.command = std::move(v.add_site);
  } else if (name == "sites") {
    cli.command = Sites{};
  } else if (name == "sync") {
    cli.command = std::move(v.sync);
  } else if (name == "wins") {
    cli.command = std::move(v.wins);
  } else if (name == "add-prompt") {
    cli.command = std::move(v.add_prompt);
  } else if (name == "track") {
    cli.command = std::move(v.track);
  } else if (name == "sitemap") {
    v.sitemap.url = maybe(v.sitemap_url, v.sitemap_url_value);
    cli.command = std::move(v.sitemap);
  } else if (name == "backlinks") {
    cli.command = std::move(v.backlinks);
  } else if (name == "authority") {
    cli.command = std::move(v.authority);
  } else if (name == "scan") {
    cli.command = std::move(v.scan);
  } else if (name == "coach") {
    v.coach.sitemap = maybe(v.coach_sitemap, v.coach_sitemap_value);
    cli.command = std::move(v.coach);
  } else {
    return usage_error(*app, nullptr, "a subcommand is required but one was not provided");
  }
  return cli;
}

std::string_view command_name(const Command& command) {
  static constexpr std::string_view k_names[] = {
      "serve", "mcp",     "add-site",  "sites",     "sync", "wins", "add-prompt",
      "track", "sitemap", "backlinks", "authority", "scan", "coach"};
  return k_names[command.index()];
}

}  // namespace kestrune::cli
