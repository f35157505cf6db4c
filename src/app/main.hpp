// The program's entry, composed: the command line over the state and the `serve` command.
#pragma once

namespace kestrune::app {

// cli::run_process with this program's composition; returns the exit status.
int run_program(int argc, char** argv);

}  // namespace kestrune::app
