// The readers of the three answer engine formats on any body: the first byte picks the format
// (OpenAI chat, Anthropic messages, Gemini) and the status class, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "mentions/engines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  if (size == 0) return 0;
  static const core::EngineKind k_kinds[] = {core::EngineKind::OpenAiChat,
                                             core::EngineKind::AnthropicMessages,
                                             core::EngineKind::GeminiGenerate};
  core::HttpResponse response;
  response.status = data[0] & 0x80 ? 500 : 200;
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    (void)mentions::read_engine_answer(k_kinds[(data[0] & 0x7f) % 3], response);
  } catch (const core::AppError&) {
  }
  return 0;
}
