// The reader of a PageSpeed Insights answer on any body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "pagespeed/pagespeed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrune::pagespeed::PageSpeedResult result;
  try {
    kestrune::pagespeed::read_pagespeed_metrics(
        std::string_view(reinterpret_cast<const char*>(data), size), result);
  } catch (const kestrune::core::AppError&) {
  }
  return 0;
}
