// The readers of the authority providers' answers on any body: the first byte picks Open
// PageRank (as the directory refresh or as the snapshot reads it), Ahrefs or Moz; the rest is the
// body, read as an upstream answer first.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "authority/providers.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/upstream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size == 0) return 0;
  core::HttpResponse response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const nlohmann::json answer = core::read_upstream_json(response);
    switch (data[0] % 4) {
      case 0:
        (void)authority::read_opr_answer(answer, authority::OprReading::Refresh);
        break;
      case 1:
        (void)authority::read_opr_answer(answer, authority::OprReading::Snapshot);
        break;
      case 2:
        (void)authority::read_ahrefs_answer(answer);
        break;
      default:
        (void)authority::read_moz_answer(answer);
    }
  } catch (const core::AppError&) {
  }
  return 0;
}
