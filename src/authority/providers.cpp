/*
 * Talks to three authority services over the state's HTTP client and turns their JSON answers into
 * plain values. Each request function checks that its credentials are configured, builds the URL
 * from the configured base or the built-in one, and puts the secret only in a header. It then
 * hands the answer to exchange together with the secrets to keep out of error texts. The
 * read_*_answer functions do the parsing and are callable on their own. for_each_opr_batch splits
 * a long domain list into sequential Open PageRank requests, and opr_scores gathers those results
 * for the snapshot.
 */
#include "authority/providers.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/form.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/number.hpp"
#include "core/parse.hpp"
#include "core/text.hpp"
#include "core/upstream.hpp"

namespace kestrune::authority {

namespace {

using nlohmann::json;

// The member `name` of `value` when `value` is an object holding it; else nullptr.
const json* member(const json* value, std::string_view name) {
  // A null pointer or a non-object gives nullptr rather than throwing, so lookups can be chained;
  // read_ahrefs_answer nests two calls without any check in between.
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(name);
  return it == value->end() ? nullptr : &*it;
}

// A JSON number as a double, or a text that parses as a decimal number; else none.
std::optional<double> decimal_value(const json* value) {
  if (value == nullptr) return std::nullopt;
  // is_number covers integers and floats alike, so the integer 7 gives 7.0. A text goes to
  // core::parse_f64, and a boolean, null, object or array gives none.
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return core::parse_f64(value->get_ref<const std::string&>());
  return std::nullopt;
}

// A JSON integer that fits 64 signed bits, or a decimal integer text (optional sign) that does;
// else none. A number with a fraction or an exponent is no integer.
std::optional<std::int64_t> integer_value(const json* value) {
  if (value == nullptr) return std::nullopt;
  // The parse error text is discarded; only the optional result is used. Values that are not text
  // are left to core::json_int64.
  if (value->is_string()) {
    std::string error;
    return core::parse_i64(value->get_ref<const std::string&>(), error);
  }
  return core::json_int64(*value);
}

bool is_status_404(const json* value) {
  // Only a JSON integer equal to 404 matches; the text "404" or the float 404.5 does not.
  return value != nullptr && value->is_number_integer() && *value == 404;
}

// Sends `request` and reads its JSON answer; no secret reaches an error text or a parser message.
// A successful answer is data and is read as sent.
json exchange(const core::HttpClient& http, const core::HttpRequest& request,
              std::span<const std::string_view> secrets) {
  return core::read_upstream_json(http.send(request), secrets);
}

std::string base_or(const std::string& configured, std::string_view builtin) {
  // An empty setting falls back to the built-in base; any other value is used as written, with the
  // path appended directly after it.
  return configured.empty() ? std::string(builtin) : configured;
}

}  // namespace

std::vector<OprEntry> read_opr_answer(const json& answer, OprReading reading) {
  std::vector<OprEntry> entries;
  const json* response = member(&answer, "response");
  // A missing or non-array "response" gives an empty list rather than an error, so a malformed
  // answer simply yields no entries.
  if (response == nullptr || !response->is_array()) return entries;
  for (const json& item : *response) {
    const json* domain = member(&item, "domain");
    if (domain == nullptr || !domain->is_string()) continue;
    // The 404 filter applies to Snapshot only; Refresh keeps such entries with whatever score and
    // rank they carry.
    if (reading == OprReading::Snapshot && is_status_404(member(&item, "status_code"))) continue;
    OprEntry entry;
    entry.domain = domain->get<std::string>();
    entry.score = decimal_value(member(&item, "page_rank_decimal"));
    const json* rank = member(&item, "rank");
    // Example: a JSON rank of 12.7 gives none under Refresh but 12 under Snapshot, while the text
    // "12" gives 12 under either reading.
    if (reading == OprReading::Refresh) {
      entry.rank = integer_value(rank);
    } else if (auto value = decimal_value(rank)) {
      entry.rank = core::saturating_i64(*value);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<OprEntry> request_opr(const core::AppState& state, std::span<const std::string> domains,
                                  OprReading reading) {
  const core::Settings& settings = *state.settings;
  // The key is checked before any request is built, so its absence throws the invalid-input error
  // even for an empty domain list.
  if (!settings.openpagerank_key) throw core::AppError::invalid(std::string(k_no_opr_key));
  const std::string& key = *settings.openpagerank_key;
  std::vector<core::FormField> fields;
  fields.reserve(domains.size());
  // Each domain becomes its own "domains[]" field, so the query repeats that key once per domain
  // in list order.
  for (const std::string& domain : domains) fields.emplace_back("domains[]", domain);
  core::HttpRequest request;
  request.method = "GET";
  request.url = base_or(settings.openpagerank_base, k_openpagerank_base) + "/getPageRank?" +
                core::form_encode(fields);
  request.headers.push_back({"API-OPR", key});
  // The key is the only secret here; it travels in the API-OPR header and never in the URL.
  const std::string_view secrets[] = {key};
  return read_opr_answer(exchange(*state.http, request, secrets), reading);
}

void for_each_opr_batch(const core::AppState& state, std::span<const std::string> domains,
                        OprReading reading,
                        const std::function<void(std::vector<OprEntry>&& entries)>& on_batch) {
  // Example: 250 domains give starts 0, 100 and 200 with sizes 100, 100 and 50. An empty span
  // sends nothing and never calls on_batch. An exception from a request or from on_batch leaves
  // the loop at once.
  for (std::size_t start = 0; start < domains.size(); start += k_opr_batch_size) {
    const std::size_t size = std::min(k_opr_batch_size, domains.size() - start);
    on_batch(request_opr(state, domains.subspan(start, size), reading));
  }
}

std::vector<OprEntry> opr_scores(const core::AppState& state,
                                 std::span<const std::string> domains) {
  std::vector<OprEntry> scores;
  for_each_opr_batch(state, domains, OprReading::Snapshot, [&](std::vector<OprEntry>&& entries) {
    for (OprEntry& entry : entries) {
      // The domain is normalised here so the snapshot can match each entry against its own domain
      // keys by exact equality.
      entry.domain = core::normalize_domain(entry.domain);
      scores.push_back(std::move(entry));
    }
  });
  return scores;
}

std::optional<double> read_ahrefs_answer(const json& answer) {
  // When the outer "domain_rating" object is absent, the inner lookup receives nullptr and the
  // result is none.
  return decimal_value(member(member(&answer, "domain_rating"), "domain_rating"));
}

std::optional<double> ahrefs_domain_rating(const core::AppState& state, std::string_view domain) {
  const core::Settings& settings = *state.settings;
  if (!settings.ahrefs_key) throw core::AppError::invalid("no Ahrefs key configured");
  const std::string& key = *settings.ahrefs_key;
  // The date is the current Unix time as rendered by core::format_day; it is sent with the target
  // as a query field.
  const std::string today = core::format_day(core::now_unix());
  core::HttpRequest request;
  request.method = "GET";
  request.url = base_or(settings.ahrefs_base, k_ahrefs_base) + "/site-explorer/domain-rating?" +
                core::form_encode({{"target", domain}, {"date", today}});
  request.headers.push_back({"Authorization", "Bearer " + key});
  const std::string_view secrets[] = {key};
  return read_ahrefs_answer(exchange(*state.http, request, secrets));
}

std::optional<double> read_moz_answer(const json& answer) {
  const json* results = member(&answer, "results");
  // An empty results array gives none, and only the first element is read even when there are
  // more.
  if (results == nullptr || !results->is_array() || results->empty()) return std::nullopt;
  return decimal_value(member(&(*results)[0], "domain_authority"));
}

std::optional<double> moz_domain_authority(const core::AppState& state, std::string_view domain) {
  const core::Settings& settings = *state.settings;
  if (!settings.moz) throw core::AppError::invalid("no Moz credentials configured");
  const auto& [access_id, secret_key] = *settings.moz;
  // Computed once so that the same text serves as the header and as the source of the Base64
  // secret below.
  const std::string authorization = core::basic_authorization(access_id, secret_key);
  core::HttpRequest request;
  request.method = "POST";
  request.url = base_or(settings.moz_base, k_moz_base) + "/url_metrics";
  request.headers.push_back({"Authorization", authorization});
  request.headers.push_back({"Content-Type", "application/json"});
  // The body is a single JSON object whose "targets" array holds just this domain.
  request.body = core::dump_json(json{{"targets", json::array({std::string(domain)})}});
  // The credentials as sent ("id:secret" in Base64) and each half on its own.
  const std::string_view secrets[] = {
      std::string_view(authorization).substr(std::string_view("Basic ").size()), secret_key,
      access_id};
  return read_moz_answer(exchange(*state.http, request, secrets));
}

}  // namespace kestrune::authority
