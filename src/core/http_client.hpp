// Placeholder for the outbound HTTP clients (replaced by the libcurl clients).
#pragma once
#include <memory>
namespace kestrune::core {
class HttpClient {
 public:
  static std::shared_ptr<HttpClient> general();
  static std::shared_ptr<HttpClient> link_check();
};
}  // namespace kestrune::core
