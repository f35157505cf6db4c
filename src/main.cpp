// kestrune: a self-hosted SEO assistant. Everything happens in cli::run_process.
#include "cli/run.hpp"

int main(int argc, char** argv) { return kestrune::cli::run_process(argc, argv); }
