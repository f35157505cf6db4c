/*
 * Runs the Google authorization-code flow against the database and the HTTP client.
 * google_auth_url stores a fresh random state in oauth_states before handing out the consent
 * address. complete_google_connection consumes that row with a single DELETE, posts the code to
 * the token endpoint, stores the refresh token in kv, then caches the access token via
 * store_google_token. disconnect_google revokes the token, deletes the kv row and clears the
 * shared token cache under its mutex, while delete_expired_oauth_states sweeps stale states.
 */
#include "google/oauth.hpp"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/error.hpp"
#include "core/form.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "core/token_cache.hpp"
#include "core/upstream.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "google/token.hpp"

namespace kestrune::google {

namespace {

constexpr std::size_t k_state_bytes = 24;

core::HttpRequest form_post(std::string url, const std::vector<core::FormField>& fields) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = core::form_encode(fields);
  return request;
}

template <class F>
auto wrap_db(F f) {
  try {
    return f();
  } catch (const core::DbError& e) {
    throw core::AppError::db(e);
  }
}

// Escapes only &, < and >, which suffices for text between tags as oauth_result_page places it;
// quotes are kept, so the output is not fit for attribute values.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

std::string new_oauth_state() {
  unsigned char bytes[k_state_bytes];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or fail with EINTR; the loop retries until all 24
  // bytes are filled and throws on any other error.
  while (filled < k_state_bytes) {
    const ssize_t n = ::getrandom(bytes + filled, k_state_bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * k_state_bytes);
  // Each byte gives two hex digits, high nibble first: 0x3c becomes "3c", so 24 bytes give 48
  // characters.
  for (const unsigned char b : bytes) {
    out.push_back(k_hex[b >> 4]);
    out.push_back(k_hex[b & 15]);
  }
  return out;
}

std::string google_auth_url(const core::AppState& state) {
  const auto& config = configured_google(*state.settings);
  const std::string oauth_state = new_oauth_state();
  // The state row is written before the address is returned, so the callback can find it when the
  // user comes back.
  wrap_db([&] {
    auto conn = state.db->acquire();
    return conn->execute("INSERT INTO oauth_states (state, created_at) VALUES (?, ?)", oauth_state,
                         core::now_unix());
  });
  // An empty configured endpoint falls back to Google's own consent address.
  std::string url =
      config.auth_endpoint.empty() ? std::string(k_google_auth_endpoint) : config.auth_endpoint;
  url += '?';
  url += core::form_encode({{"client_id", config.client_id},
                            {"redirect_uri", config.redirect_uri},
                            {"response_type", "code"},
                            {"scope", k_search_console_scope},
                            {"access_type", "offline"},
                            {"prompt", "consent"},
                            {"include_granted_scopes", "true"},
                            {"state", oauth_state}});
  return url;
}

void delete_expired_oauth_states(db::Pool& pool, std::int64_t now) {
  try {
    auto conn = pool.acquire();
    // The sweep and the callback's strict created_at > test agree at the boundary: with now =
    // 1000, rows with created_at <= 400 are deleted here, and the callback accepts only created_at
    // > 400.
    conn->execute("DELETE FROM oauth_states WHERE created_at <= ?", now - k_oauth_state_ttl);
  } catch (const std::exception&) {
    // Nothing to report: the next call tries again.
  }
}

void complete_google_connection(const core::AppState& state, const OAuthCallback& callback) {
  if (callback.error) throw core::AppError::invalid("Google returned: " + *callback.error);
  if (!callback.code || !callback.state) throw core::AppError::invalid("missing code or state");
  const auto& config = configured_google(*state.settings);
  // Checking and consuming are one DELETE: a second callback with the same state changes no row,
  // just like an unknown or expired one, so exactly one changed row means a valid first use.
  const auto consumed = wrap_db([&] {
    auto conn = state.db->acquire();
    return conn->execute("DELETE FROM oauth_states WHERE state = ? AND created_at > ?",
                         *callback.state, core::now_unix() - k_oauth_state_ttl);
  });
  if (consumed != 1) throw core::AppError::invalid("invalid or expired OAuth state");

  // The client secret is passed so that it is removed from any upstream body quoted in an error.
  const auto answer =
      core::read_upstream_json(state.http->send(form_post(google_token_endpoint(config),
                                                          {{"code", *callback.code},
                                                           {"client_id", config.client_id},
                                                           {"client_secret", config.client_secret},
                                                           {"redirect_uri", config.redirect_uri},
                                                           {"grant_type", "authorization_code"}})),
                               {config.client_secret});
  // A non-object answer, or one without a string refresh_token, is refused before anything is
  // stored; the refresh token is saved first, then the access token from the same answer is
  // cached.
  const auto it = answer.is_object() ? answer.find("refresh_token") : answer.end();
  if (it == answer.end() || !it->is_string()) {
    throw core::AppError::invalid("Google returned no refresh token");
  }
  db::kv_set(*state.db, k_refresh_token_key, it->get_ref<const std::string&>());
  store_google_token(state, answer);
}

std::string oauth_result_page(std::string_view title, std::string_view message) {
  std::string page = "<!doctype html><meta charset=utf-8><title>";
  append_escaped(page, title);
  page += "</title><body style=\"font-family:system-ui;padding:3rem\"><h1>";
  append_escaped(page, title);
  page += "</h1><p>";
  append_escaped(page, message);
  page += "</p><p>You can close this tab.</p>";
  return page;
}

void disconnect_google(const core::AppState& state) {
  const auto refresh_token = db::kv_get(*state.db, k_refresh_token_key);
  if (refresh_token) {
    const auto& google = state.settings->google;
    std::string endpoint = google && !google->revoke_endpoint.empty()
                               ? google->revoke_endpoint
                               : std::string(k_google_revoke_endpoint);
    // Only AppError is swallowed: a failed revoke must not stop the local token from being
    // forgotten.
    try {
      state.http->send(form_post(std::move(endpoint), {{"token", *refresh_token}}));
    } catch (const core::AppError&) {
      // Google may be unreachable or refuse: the connection is forgotten here all the same.
    }
  }
  // The delete runs even when no token was stored; a database error here throws before the cache
  // below is cleared.
  wrap_db([&] {
    auto conn = state.db->acquire();
    return conn->execute("DELETE FROM kv WHERE key = ?", k_refresh_token_key);
  });
  // The cached access token is cleared under the mutex that guards it, so later calls find no
  // token.
  std::lock_guard lock(state.google_token->mutex);
  state.google_token->token.reset();
}

}  // namespace kestrune::google
