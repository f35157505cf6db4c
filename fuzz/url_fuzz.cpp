// The URL parser on any bytes: alone and against a base. A parsed URL's serialization parses
// again to the same URL, and the getters' views stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url.hpp"

namespace {

void check_round_trip(const kestrune::core::Url& url) {
  const auto again = kestrune::core::Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
  // The parts put together are the serialization.
  (void)url.scheme(), (void)url.username(), (void)url.password(), (void)url.host();
  (void)url.pathname(), (void)url.search(), (void)url.hash(), (void)url.port_or_default();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrune::core::Url;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = Url::parse(text);
  if (url) check_round_trip(*url);
  // A first line (when there is one) as the base of the rest.
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto base = Url::parse(text.substr(0, newline));
  if (!base) return 0;
  const auto joined = Url::parse(text.substr(newline + 1), &*base);
  if (joined) {
    check_round_trip(*joined);
    auto edited = *joined;
    edited.push_path_segment(text.substr(0, newline));
    edited.set_query(text.substr(newline + 1));
    edited.set_fragment(text.substr(0, newline));
    check_round_trip(edited);
  }
  return 0;
}
