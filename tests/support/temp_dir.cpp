/*
 * Makes a fresh directory through mkdtemp under the system temporary directory; the destructor
 * removes it recursively and ignores any removal error.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>

namespace kestrune::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace kestrune::testing
