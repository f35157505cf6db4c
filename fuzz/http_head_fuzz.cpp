// The server's reading of a request head on any bytes: where the head ends, the uniform line ends
// (no bare "\n" is left), the header fields, the length and framing checks and the target split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune::api;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto length = head_length(bytes, 0);
  if (length != std::string_view::npos && length > bytes.size()) std::abort();
  const std::string head = with_crlf_lines(bytes.substr(0, length));
  for (std::size_t i = 0; i < head.size(); ++i)
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) std::abort();
  const Fields fields = raw_fields(head);
  (void)declares_too_much(fields);
  (void)framing_status(fields, 10);
  (void)framing_status(fields, 11);
  // The target is the second word of the request line.
  std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  const auto space = line.find(' ');
  if (space != std::string_view::npos) {
    line.remove_prefix(space + 1);
    Request request;
    split_target(line.substr(0, line.find(' ')), request);
    if (request.path.empty()) std::abort();
  }
  return 0;
}
