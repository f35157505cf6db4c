// Until the command line lands: opens the application state for a database path and exits.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"

int main(int argc, char** argv) {
  std::string path = "seo.sqlite";
  if (const char* env = std::getenv("SEO_DATABASE")) path = env;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--db") == 0) path = argv[i + 1];
  try {
    auto state = kestrune::core::open_state(kestrune::core::settings_from_env(), path);
    std::printf("kestrune %s: database %s ready\n", KESTRUNE_VERSION, path.c_str());
  } catch (const kestrune::core::DbError& e) {
    std::fprintf(stderr, "Error: %s\n", e.debug().c_str());
    return 1;
  }
  return 0;
}
