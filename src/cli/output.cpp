/*
 * Writes a command's result to standard output and turns a short write or a failed flush into
 * std::system_error.
 */
#include "cli/output.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kestrune::cli {

void print_out(std::string_view text) {
  // Reset first so only this write's errno is reported; EIO is used when the stream set none.
  errno = 0;
  const bool ok =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (!ok) {
    const int code = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    throw std::system_error(code, std::generic_category());
  }
}

}  // namespace kestrune::cli
