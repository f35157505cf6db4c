#include "core/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"

// Debian's bundle of the web's public certificate authorities, linked in at build time.
extern "C" const char k_ca_certificates[];
extern "C" const unsigned long k_ca_certificates_size;

namespace kestrune::core {

// A curl handle that cleans itself up; named outside the anonymous namespace because the client's
// Impl keeps idle ones.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

namespace {

constexpr std::size_t k_max_idle_handles = 16;
// The smallest step a body of unknown length grows by.
constexpr std::size_t k_min_body_step = 16u << 10;
// A body of unknown length takes budget room step by step up to this size; past it, it takes room
// for the largest body it may grow to, in one go. Readers that each hold a little and all wait
// for more could otherwise fill the budget without any of them ever finishing.
constexpr std::size_t k_stepped_room = 1u << 20;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

HttpError curl_error(CURLcode code, std::size_t max_answer_bytes) {
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return HttpError(static_cast<int>(code),
                     fmt::format("answer larger than {} bytes", max_answer_bytes));
  }
  // curl's text for the code only: its error buffer may name the host or the URL.
  return HttpError(static_cast<int>(code), curl_easy_strerror(code));
}

[[noreturn]] void throw_curl(CURLcode code, std::size_t max_answer_bytes = 0) {
  throw AppError::http(curl_error(code, max_answer_bytes));
}

void check(CURLcode code) {
  if (code != CURLE_OK) throw_curl(code);
}

void append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw_curl(CURLE_OUT_OF_MEMORY);
  list.release();
  list.reset(grown);
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "Name: value" for curl's header list; refuses what would split or corrupt the header block.
std::string header_line(const HttpHeader& header) {
  const bool name_ok =
      !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), is_token_char);
  // A field value holds visible characters, blanks, tabs and bytes of UTF-8 text: any other
  // control character could split the header block or be read differently by the receiver.
  const bool value_ok = std::none_of(header.value.begin(), header.value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
  if (!name_ok || !value_ok) throw AppError::invalid("invalid HTTP request header");
  // curl drops a header written "Name:" and sends "Name;" as an empty header.
  if (header.value.empty()) return header.name + ";";
  return header.name + ": " + header.value;
}

// Headers that only negotiate content; every other header may carry a credential.
bool is_negotiation_header(std::string_view name) {
  for (std::string_view safe : {"accept", "accept-charset", "accept-encoding", "accept-language",
                                "content-type", "content-language"}) {
    if (ascii_iequals(name, safe)) return true;
  }
  return false;
}

bool has_secret_header(const HttpRequest& request) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [](const HttpHeader& h) { return !is_negotiation_header(h.name); });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_followable(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class SkipBody { Never, Redirect, FollowableRedirect };

// The state of one transfer, filled in by curl's callbacks.
struct Transfer {
  SkipBody skip_body = SkipBody::Never;
  std::size_t body_limit = 0;
  std::size_t max_answer_bytes = 0;
  std::chrono::steady_clock::time_point deadline;  // waiting for budget room ends here
  bool follow = false;   // curl follows redirects itself: their bodies are never handed over
  bool no_body = false;  // a HEAD request: a declared length comes with no body
  HttpResponse response;
  std::string redirect_url;          // where a skipped followable redirect points, resolved
  bool stopped = false;              // the transfer was cut short on purpose, not by a failure
  bool too_large = false;            // the answer passed max_answer_bytes; the transfer was cut
  bool head_ended = false;           // the last answer's header block ended with its blank line
  std::optional<HttpError> no_room;  // the body found no room in the budget; the transfer was cut

  // A body limited by body_limit below the cap is cut there, without error.
  bool capped() const { return body_limit > max_answer_bytes; }

  // The body length that the header block just ended declares, for an answer whose body is
  // handed over; none when it declares none (or a malformed one, which curl itself refuses).
  // Lengths beyond max_answer_bytes all read as max_answer_bytes + 1.
  std::optional<std::size_t> declared_length() const {
    if (no_body) return std::nullopt;
    const std::uint16_t s = response.status;
    if (s < 200 || (follow && is_followable(s) && response.header("location") != nullptr)) {
      return std::nullopt;
    }
    const std::string* length = response.header("content-length");
    if (length == nullptr || length->empty()) return std::nullopt;
    std::size_t declared = 0;
    for (char c : *length) {
      if (c < '0' || c > '9') return std::nullopt;
      if (declared > max_answer_bytes / 10) return max_answer_bytes + 1;
      declared = declared * 10 + static_cast<std::size_t>(c - '0');
      if (declared > max_answer_bytes) return max_answer_bytes + 1;
    }
    return declared;
  }

  // True when the header block just ended declares a body longer than the cap.
  bool declares_too_much() const {
    const auto declared = declared_length();
    return capped() && declared && *declared > max_answer_bytes;
  }

  // Makes a buffer of `wanted` bytes (at least `needed`) for the body, with budget room for at
  // least `reserved` bytes of it (no fewer than the buffer, no more than the budget): room in the
  // budget first, then the buffer, whose old bytes move over. False, with no_room set, when the
  // budget has no room.
  bool make_room(std::size_t needed, std::size_t wanted, std::size_t reserved) {
    BodyReservation& room = response.body_room;
    if (room.budget()) {
      const std::size_t capacity = room.budget()->capacity();
      if (needed > capacity) {
        no_room =
            HttpError(CURLE_FILESIZE_EXCEEDED,
                      fmt::format("answer larger than the memory budget ({} bytes)", capacity));
        return false;
      }
      wanted = std::min(wanted, capacity);
      reserved = std::min(std::max(reserved, wanted), capacity);
      if (room.held() < wanted && room.grow_to(reserved, deadline) != BodyBudget::Refusal::None) {
        no_room = HttpError(
            CURLE_OUT_OF_MEMORY,
            fmt::format("no room for the answer in the memory budget ({} bytes)", capacity));
        return false;
      }
    }
    // A fresh buffer of exactly `wanted` bytes: growing the old one in place could double it.
    std::string grown;
    grown.reserve(wanted);
    grown.append(response.body);
    response.body.swap(grown);
    return true;
  }

  // True when the header block of the answer handed back arrived whole: not a 1xx, and not a
  // redirect that curl goes on to follow.
  bool final_head() const {
    const std::uint16_t s = response.status;
    return head_ended && s >= 200 &&
           !(follow && is_followable(s) && response.header("location") != nullptr);
  }

  bool skips_body() const {
    const std::uint16_t s = response.status;
    switch (skip_body) {
      case SkipBody::Never:
        return false;
      case SkipBody::Redirect:
        return s >= 300 && s <= 399;
      case SkipBody::FollowableRedirect:
        return is_followable(s) && response.header("location") != nullptr;
    }
    return false;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  auto& headers = t.response.headers;
  if (line.empty()) return n;

  if (starts_with(line, "HTTP/")) {  // a new answer begins (after a 1xx or a followed redirect)
    headers.clear();
    t.head_ended = false;
    const auto space = line.find(' ');
    t.response.status = 0;
    if (space != std::string_view::npos && space + 4 <= line.size()) {
      std::uint16_t status = 0;
      for (char c : line.substr(space + 1, 3)) status = status * 10 + (c - '0');
      t.response.status = status;
    }
  } else if (line == "\r\n" || line == "\n") {  // end of this answer's header block
    t.head_ended = true;
    if (t.skips_body()) {
      t.stopped = true;
      return 0;  // anything but n makes curl end the transfer
    }
    if (t.declares_too_much()) {
      t.too_large = true;
      return 0;
    }
    // A declared length is taken at once, so the body is read into one buffer of its size. The
    // room is taken while this transfer holds none for its body yet.
    if (const auto declared = t.declared_length(); declared && *declared > 0) {
      const std::size_t expected = std::min(*declared, t.body_limit);
      if (expected > t.response.body.capacity() && !t.make_room(expected, expected, expected)) {
        return 0;
      }
    }
  } else if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().value += " ";  // an obsolete folded continuation line
    headers.back().value += trim_ows(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.push_back({ascii_lower(trim_ows(line.substr(0, colon))),
                       std::string(trim_ows(line.substr(colon + 1)))});
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t held = t.response.body.size() + n;
  if (held > t.max_answer_bytes && held < t.body_limit) {
    t.too_large = true;  // the chunk is dropped: nothing beyond the cap is held
    return 0;
  }
  std::string& body = t.response.body;
  if (held > body.capacity()) {
    // Grown by half (not doubled), within the cap, so a body of unknown length wastes little.
    const std::size_t largest = std::max(held, std::min(t.max_answer_bytes, t.body_limit));
    std::size_t wanted = std::max({held, body.capacity() + body.capacity() / 2, k_min_body_step});
    wanted = std::min(wanted, largest);
    if (!t.make_room(held, wanted, wanted > k_stepped_room ? largest : wanted)) return 0;
  }
  body.append(data, n);
  if (body.size() >= t.body_limit) {
    t.stopped = true;
    return 0;
  }
  return n;
}

// The scheme, host and port of an absolute URL, as curl reads it; empty when it does not parse.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* value = nullptr;
    if (curl_url_get(u.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    origin += ascii_lower(value);
    origin += '|';
    curl_free(value);
  }
  return origin;
}

// `reference` (a location header) resolved against the absolute URL `base` the way curl follows
// redirects; empty when it cannot be.
std::string resolve_reference(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  const unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), flags) != CURLUE_OK) {
    return {};
  }
  char* resolved = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) return {};
  std::string out = resolved;
  curl_free(resolved);
  return out;
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

void HttpResponse::free_body() {
  std::string().swap(body);
  body_room.reset();
}

struct HttpClient::Impl {
  HttpClientConfig config;
  std::shared_ptr<const FetchGuard> guard;
  // The built-in bundle followed by the configuration's extra certificates; empty when there are
  // none, and the built-in bundle is used as it is.
  std::string ca_bundle;
  mutable std::mutex mutex;
  mutable std::vector<Easy> idle;  // handles that keep their open connections for reuse

  Easy acquire() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    Easy handle(curl_easy_init());
    if (!handle) throw_curl(CURLE_FAILED_INIT);
    return handle;
  }

  void release(Easy handle) const {
    std::lock_guard lock(mutex);
    if (idle.size() < k_max_idle_handles) idle.push_back(std::move(handle));
  }

  curl_blob ca_blob() const {
    if (ca_bundle.empty()) {
      return {const_cast<char*>(k_ca_certificates), k_ca_certificates_size, CURL_BLOB_NOCOPY};
    }
    return {const_cast<char*>(ca_bundle.data()), ca_bundle.size(), CURL_BLOB_NOCOPY};
  }

  // One request on one handle; `pin` (may be null) is the only address to connect to.
  Transfer perform(const HttpRequest& request, bool follow, SkipBody skip_body,
                   const IpAddress* pin, CURLcode& result) const;
};

Transfer HttpClient::Impl::perform(const HttpRequest& request, bool follow, SkipBody skip_body,
                                   const IpAddress* pin, CURLcode& result) const {
  Transfer t;
  t.skip_body = skip_body;
  t.body_limit = request.body_limit;
  t.max_answer_bytes = config.max_answer_bytes;
  t.deadline = std::chrono::steady_clock::now() + config.timeout;
  t.response.body_room = BodyReservation(config.body_budget);
  t.follow = follow;
  t.no_body = request.method == "HEAD";

  Slist headers;
  for (const auto& h : request.headers) append(headers, header_line(h));
  append(headers, "Expect:");  // no 100-continue round trip before a body
  // curl labels every body it sends as a form; a request states its own type or sends none.
  const bool has_content_type =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const HttpHeader& h) { return ascii_iequals(h.name, "content-type"); });
  if (!has_content_type) append(headers, "Content-Type:");
  Slist connect_to;
  if (pin) {
    // Any host and port of this transfer goes to the pinned address, the URL's port kept.
    const std::string address = pin->to_string();
    append(connect_to,
           pin->is_v4() ? fmt::format("::{}:", address) : fmt::format("::[{}]:", address));
  }

  Easy handle = acquire();
  CURL* h = handle.get();
  curl_easy_reset(h);  // options only; the handle's open connections stay
  const curl_blob ca = ca_blob();
  check(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca));
  check(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));  // the built-in bundle only
  check(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  check(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(h, CURLOPT_USERAGENT, config.user_agent.c_str()));
  check(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout.count())));
  check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));  // every encoding curl can decode
  check(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));
  check(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L));
  check(curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(config.max_redirects)));
  check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
  check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
  if (pin) {
    check(curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()));
    check(curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L));
  }
  const std::string& method = request.method;
  if (method == "HEAD") {
    check(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else if (method != "GET" || !request.body.empty()) {
    check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size())));
    check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
    if (method != "POST") check(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()));
  }

  result = curl_easy_perform(h);
  // Room taken for more than the body turned out to need goes back at once.
  t.response.body_room.shrink_to(t.response.body.capacity());
  if (result == CURLE_WRITE_ERROR && t.stopped) result = CURLE_OK;
  if (result == CURLE_WRITE_ERROR && t.too_large) result = CURLE_FILESIZE_EXCEEDED;
  if (result == CURLE_WRITE_ERROR && t.no_room) result = static_cast<CURLcode>(t.no_room->code());
  // curl hands back an answer whose connection closed inside its header block as if complete.
  if (result == CURLE_OK && !t.head_ended) result = CURLE_PARTIAL_FILE;
  if (result == CURLE_OK || t.final_head()) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) t.response.status = static_cast<std::uint16_t>(status);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      t.response.effective_url = effective;
    }
  }
  if (result == CURLE_OK) {
    const std::string* location = t.response.header("location");
    if (skip_body == SkipBody::FollowableRedirect && location && t.skips_body()) {
      t.redirect_url = resolve_reference(t.response.effective_url, *location);
    }
  }
  // Detach the request's memory from the handle before it goes back to the pool.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
  release(std::move(handle));
  return t;
}

HttpClientConfig HttpClient::general_config() {
  return {std::chrono::seconds(120), "kestrune/0.1", true, 10, {}};
}

HttpClientConfig HttpClient::link_check_config() {
  return {std::chrono::seconds(20),
          "Mozilla/5.0 (compatible; kestrune/0.1; backlink check)",
          false,
          0,
          {}};
}

namespace {
std::shared_ptr<HttpClient> build_or_stop(HttpClientConfig config) {
  try {
    return std::make_shared<HttpClient>(std::move(config));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http client: %s\n", e.what());
    std::abort();
  }
}
}  // namespace

std::shared_ptr<HttpClient> HttpClient::general() { return build_or_stop(general_config()); }
std::shared_ptr<HttpClient> HttpClient::link_check() { return build_or_stop(link_check_config()); }

HttpClient::HttpClient(HttpClientConfig config, std::shared_ptr<const FetchGuard> guard)
    : m_impl(std::make_unique<Impl>()) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  check(init);
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if (!(version->features & CURL_VERSION_SSL)) throw_curl(CURLE_NOT_BUILT_IN);
  if (k_ca_certificates_size == 0) throw_curl(CURLE_SSL_CACERT_BADFILE);

  m_impl->config = std::move(config);
  m_impl->guard = guard ? std::move(guard) : std::make_shared<const FetchGuard>();
  if (!m_impl->config.extra_ca_pem.empty()) {
    m_impl->ca_bundle.assign(k_ca_certificates, k_ca_certificates_size);
    m_impl->ca_bundle += "\n";
    m_impl->ca_bundle += m_impl->config.extra_ca_pem;
  }
  // A first handle, to find out now whether this libcurl takes the built-in certificates.
  Easy handle(curl_easy_init());
  if (!handle) throw_curl(CURLE_FAILED_INIT);
  const curl_blob ca = m_impl->ca_blob();
  check(curl_easy_setopt(handle.get(), CURLOPT_CAINFO_BLOB, &ca));
  m_impl->release(std::move(handle));
}

HttpClient::~HttpClient() = default;

const HttpClientConfig& HttpClient::config() const { return m_impl->config; }
const FetchGuard& HttpClient::guard() const { return *m_impl->guard; }

HttpResponse HttpClient::send(const HttpRequest& request) const {
  const auto& config = m_impl->config;
  CURLcode result = CURLE_OK;
  // Why the transfer `t` failed with `result`.
  const auto error_of = [&](const Transfer& t) {
    return t.no_room ? *t.no_room : curl_error(result, config.max_answer_bytes);
  };
  const auto check = [&](const Transfer& t) {
    if (result != CURLE_OK) throw AppError::http(error_of(t));
  };
  // A failed transfer whose answer's head arrived whole: that head, when the request asks for it.
  const auto head_of_failed = [&](Transfer& t) -> bool {
    if (result == CURLE_OK || !request.keep_head_on_body_failure || !t.final_head()) return false;
    t.response.free_body();
    t.response.body_error = error_of(t);
    return true;
  };

  if (!request.connect_to.empty()) {
    const SkipBody skip = request.read_redirect_body ? SkipBody::Never : SkipBody::Redirect;
    for (const auto& address : request.connect_to) {
      Transfer t = m_impl->perform(request, false, skip, &address, result);
      if (result == CURLE_OK) return std::move(t.response);
      // Only a refused connection moves on: the next address may answer.
      if (result != CURLE_COULDNT_CONNECT) throw AppError::http(error_of(t));
    }
    throw_curl(result, config.max_answer_bytes);
  }

  // curl follows redirects on its own only for requests that hold nothing to protect: it would
  // send a body again after a 307 or 308, to any host.
  if (!config.follow_redirects || (!has_secret_header(request) && request.body.empty())) {
    const SkipBody skip = request.read_redirect_body || config.follow_redirects
                              ? SkipBody::Never
                              : SkipBody::Redirect;
    Transfer t = m_impl->perform(request, config.follow_redirects, skip, nullptr, result);
    if (head_of_failed(t)) return std::move(t.response);
    check(t);
    return std::move(t.response);
  }

  // Redirects followed by hand, so that headers which may carry credentials, and a body (a form
  // may hold a client secret or a refresh token), reach only the scheme, host and port they were
  // meant for. A redirect that would carry the body elsewhere is not followed: its answer is
  // handed back.
  const std::string origin = origin_of(request.url);
  HttpRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    Transfer t = m_impl->perform(hop, false, SkipBody::FollowableRedirect, nullptr, result);
    if (head_of_failed(t)) return std::move(t.response);
    check(t);
    if (t.redirect_url.empty()) return std::move(t.response);
    if (redirects == config.max_redirects) throw_curl(CURLE_TOO_MANY_REDIRECTS);

    const std::uint16_t status = t.response.status;
    const bool same_origin = !origin.empty() && origin_of(t.redirect_url) == origin;
    if (!request.body.empty() && !same_origin) return std::move(t.response);
    hop.url = std::move(t.redirect_url);
    const bool to_get = status == 303 ? hop.method != "HEAD"
                                      : (status == 301 || status == 302) && hop.method == "POST";
    if (to_get) {
      // Like browsers and curl: the next request is a GET without the body.
      hop.method = "GET";
      hop.body.clear();
      std::erase_if(hop.headers, [](const HttpHeader& h) {
        return ascii_iequals(h.name, "content-type") || ascii_iequals(h.name, "content-language");
      });
    }
    if (!same_origin) {
      std::erase_if(hop.headers,
                    [](const HttpHeader& h) { return !is_negotiation_header(h.name); });
    }
  }
}

}  // namespace kestrune::core
