#include "dataforseo/client.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/upstream.hpp"

namespace kestrune::dataforseo {

namespace {

const nlohmann::json k_null = nullptr;

// The member `key` of `value` when `value` is an object that has it, else null.
const nlohmann::json& member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return k_null;
  auto it = value.find(key);
  return it == value.end() ? k_null : *it;
}

const nlohmann::json& first_of(const nlohmann::json& list) {
  return list.is_array() && !list.empty() ? list.front() : k_null;
}

}  // namespace

nlohmann::json dataforseo_request(const core::AppState& state, const DataForSeoConfig& config,
                                  std::string_view path, const nlohmann::json& body) {
  core::HttpRequest request;
  request.url = config.base_url.empty() ? std::string(k_default_base) : config.base_url;
  request.url += path;
  request.headers.push_back(
      {"Authorization", core::basic_authorization(config.login, config.password)});
  if (!body.is_null()) {
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = core::dump_json(body);
  }
  // An answer that quotes the request (an error page, or a task's status message in a 200
  // answer) must not carry the password into an error text, an answer or a log line.
  const std::string& header = request.headers.front().value;  // "Basic {credentials}"
  const std::string_view credentials = std::string_view(header).substr(6);
  nlohmann::json answer =
      core::read_upstream_json(state.http->send(request), {header, credentials, config.password});
  // A failed task answers 200 with a status message, which may quote the request too. The
  // message is only ever read as an error text, never as data.
  const auto redact_message = [&](nlohmann::json& holder) {
    if (!holder.is_object()) return;
    const auto it = holder.find("status_message");
    if (it != holder.end() && it->is_string())
      core::redact_secrets(it->get_ref<std::string&>(), {header, credentials, config.password});
  };
  redact_message(answer);
  if (answer.is_object()) {
    if (const auto tasks = answer.find("tasks"); tasks != answer.end() && tasks->is_array())
      for (auto& task : *tasks) redact_message(task);
  }
  return answer;
}

const nlohmann::json& dataforseo_result(const nlohmann::json& answer) {
  const auto& task = first_of(member(answer, "tasks"));
  auto code = core::json_int64(member(task, "status_code"));
  if (!code) code = core::json_int64(member(answer, "status_code"));
  if (code == 20000) return first_of(member(task, "result"));
  std::string message = "no result";
  if (const auto& m = member(task, "status_message"); m.is_string()) {
    message = m.get<std::string>();
  } else if (const auto& top = member(answer, "status_message"); top.is_string()) {
    message = top.get<std::string>();
  }
  throw core::AppError::upstream(502, fmt::format("DataForSEO {}: {}", code.value_or(0), message));
}

}  // namespace kestrune::dataforseo
