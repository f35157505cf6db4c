// Test helpers for environment variables.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace kestrune::testing {

// Sets and unsets variables for the life of the object, restoring the previous values after. Every
// SEO_ variable of the process is unset at construction so tests start from a known environment.
class ScopedEnv {
 public:
  ScopedEnv();
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace kestrune::testing
