// The command-line grammar: the parsed record of one invocation and the parser that builds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/serve_options.hpp"
#include "coach/domain.hpp"

namespace kestrune::cli {

// One record per subcommand, holding its arguments after defaults and environment fallbacks.
using Serve = ServeOptions;
struct Mcp {
  std::string url = "http://127.0.0.1:8091";
  std::string api_token;
};
struct AddSite {
  std::string domain;
  std::optional<std::string> gsc;
};
struct Sites {};
struct Sync {
  std::string domain;
  std::uint32_t days = 28;
};
struct Wins {
  std::string domain;
  std::uint32_t days = 28;
};
struct AddPrompt {
  std::string domain;
  std::string prompt;
};
struct Track {
  std::string domain;
};
struct Sitemap {
  std::string domain;
  std::optional<std::string> url;
  bool submit = false;
};
struct Backlinks {
  std::string domain;
  bool refresh = false;
  bool check = false;
  bool all = false;
};
struct Authority {
  std::vector<std::string> domains;
};
struct Scan {
  std::string domain;
  bool json = false;
};
struct Coach {
  std::string domain{coach::k_default_coach_domain};
  std::optional<std::string> sitemap;
  bool json = false;
  bool pillar = false;
  bool video = false;
  bool build = false;
};

using Command = std::variant<Serve, Mcp, AddSite, Sites, Sync, Wins, AddPrompt, Track, Sitemap,
                             Backlinks, Authority, Scan, Coach>;

struct Cli {
  std::string db = "seo.sqlite";  // --db, SEO_DATABASE
  Command command;
};

// The end of the process without running a command: help or version (status 0, text for standard
// output) or a command-line error (status 2, message and usage for standard error).
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the process arguments (args[0] is the program name), reading the environment fallbacks
// (SEO_DATABASE, SEO_LISTEN, SEO_API_TOKEN, SEO_NO_SCHEDULE, SEO_URL) as it goes. A variable set to
// the empty text is a value like any other, except SEO_DATABASE, which then keeps the default
// file. No arguments at all gives the help as an error (status 2).
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args);

// The subcommand's name as typed ("add-site", ...).
std::string_view command_name(const Command& command);

}  // namespace kestrune::cli
