// Writing a command's result to standard output.
#pragma once

#include <string_view>

namespace kestrune::cli {

// Writes `text` to standard output and flushes it; throws std::system_error when the write fails
// (for example EPIPE once the reader has gone), so the command fails instead of losing output.
void print_out(std::string_view text);

}  // namespace kestrune::cli
