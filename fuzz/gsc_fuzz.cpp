// The reader of a Search Console search analytics answer on any body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "gsc/rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)kestrune::gsc::read_gsc_rows(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const kestrune::core::AppError&) {
  }
  return 0;
}
