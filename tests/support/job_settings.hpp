// Settings under which every periodic job has what it needs: the schedule on, the Google OAuth
// client, one AI engine and the Open PageRank key (every address stays the built-in one; tests
// that run the jobs' real work point them at closed local ports).
#pragma once

#include "core/settings.hpp"

namespace kestrune::testing {

inline core::Settings every_job_configured() {
  core::Settings settings;
  settings.schedule = true;
  settings.google = core::GoogleConfig{};
  settings.google->client_id = "id";
  settings.google->client_secret = "secret";
  settings.google->redirect_uri = "https://x/cb";
  settings.engines.push_back({"openai", "gpt", "key", "https://o", true, {}});
  settings.openpagerank_key = "opr";
  return settings;
}

}  // namespace kestrune::testing
