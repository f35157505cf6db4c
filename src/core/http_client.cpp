#include "core/http_client.hpp"
namespace kestrune::core {
std::shared_ptr<HttpClient> HttpClient::general() { return std::make_shared<HttpClient>(); }
std::shared_ptr<HttpClient> HttpClient::link_check() { return std::make_shared<HttpClient>(); }
}  // namespace kestrune::core
