// The tests talk to fake servers on the loopback interface: keep any proxy configured in the
// environment out of those requests.
#include <cstdlib>

namespace {
const bool k_loopback_without_proxy = [] {
  ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
  return true;
}();
}  // namespace
