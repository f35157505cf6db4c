// kestrune: a self-hosted SEO assistant. Everything happens in app::run_program.
#include "app/main.hpp"

int main(int argc, char** argv) { return kestrune::app::run_program(argc, argv); }
