// The options of the `serve` command. The command itself is composed in app/serve.*.
#pragma once

#include <optional>
#include <string>

namespace kestrune::cli {

struct ServeOptions {
  std::string listen = "127.0.0.1:8091";  // a numeric socket address, checked by the parser
  std::optional<std::string> api_token;
  bool no_schedule = false;
};

}  // namespace kestrune::cli
