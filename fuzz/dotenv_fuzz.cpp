// The .env reader on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every pair the reader returns must have a name; an empty name aborts, so the fuzzer keeps the
  // input as a finding.
  for (const auto& pair : kestrune::cli::parse_dotenv(text))
    if (pair.name.empty()) std::abort();
  return 0;
}
