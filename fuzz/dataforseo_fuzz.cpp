// The readers of DataForSEO answers on any body: the task envelope, then the keyword metrics and
// the organic results of its result.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/upstream.hpp"
#include "dataforseo/client.hpp"
#include "dataforseo/metrics.hpp"
#include "dataforseo/serp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  core::HttpResponse response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  try {
    const nlohmann::json answer = core::read_upstream_json(response);
    const nlohmann::json& result = dataforseo::dataforseo_result(answer);
    if (result.is_object()) {
      if (const auto items = result.find("items"); items != result.end() && items->is_array())
        for (const auto& item : *items) (void)dataforseo::parse_keyword_metrics(item);
    }
    (void)dataforseo::serp_items(result);
    (void)core::json_int64(answer);
  } catch (const core::AppError&) {
  }
  return 0;
}
