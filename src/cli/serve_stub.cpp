// Stands in for the `serve` body until the admin server lands; removed when it does.
#include "cli/cli_error.hpp"
#include "cli/serve.hpp"

namespace kestrune::cli {

void run_serve(core::Settings, const std::string&, const ServeOptions&) {
  throw CliError::message("serve is not available yet");
}

}  // namespace kestrune::cli
