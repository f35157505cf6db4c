/*
 * Saves and restores environment variables for a test: the constructor unsets each SEO_ variable
 * through unset(), and every set() or unset() first records the variable's earlier value, which
 * the destructor puts back.
 */
#include "support/env.hpp"

#include <cstring>
#include <vector>

extern char** environ;

namespace kestrune::testing {

ScopedEnv::ScopedEnv() {
  // The names are collected before any unset, because unsetenv can change the environ array being
  // walked.
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "SEO_", 4) != 0) continue;
    const char* eq = std::strchr(*e, '=');
    names.emplace_back(*e, eq ? eq - *e : std::strlen(*e));
  }
  for (const auto& n : names) unset(n);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : m_saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first record of a name is kept, so a name set twice is restored to its value from
  // before the object.
  if (m_saved.count(name)) return;
  const char* v = std::getenv(name.c_str());
  m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

}  // namespace kestrune::testing
