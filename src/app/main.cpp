/*
 * Wires this program's settings reader, state opener and serve and mcp commands into cli::Program,
 * then gives control to cli::run_process.
 */
#include "app/main.hpp"

#include "app/mcp.hpp"
#include "app/open_state.hpp"
#include "app/serve.hpp"
#include "app/settings.hpp"
#include "cli/run.hpp"

namespace kestrune::app {

int run_program(int argc, char** argv) {
  cli::Program program;
  program.settings_from_env = &settings_from_env;
  program.open_state = &open_state;
  program.serve = &run_serve;
  program.mcp = &run_mcp;
  return cli::run_process(program, argc, argv);
}

}  // namespace kestrune::app
