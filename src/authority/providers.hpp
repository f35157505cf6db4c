// The three authority providers: Open PageRank (scores of up to 100 domains per request), Ahrefs
// (domain rating) and Moz (domain authority). Every request goes over the general client of the
// state; a provider's key travels in a request header only, and is removed from each answer body
// before the body can reach an error text, a log line or the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"

namespace kestrune::authority {

// The built-in bases, used when the settings' base fields are empty.
inline constexpr std::string_view k_openpagerank_base = "https://openpagerank.com/api/v1.0";
inline constexpr std::string_view k_ahrefs_base = "https://api.ahrefs.com/v3";
inline constexpr std::string_view k_moz_base = "https://lsapi.seomoz.com/v2";

// Domains per Open PageRank request.
inline constexpr std::size_t k_opr_batch_size = 100;

// The invalid-input text of a refresh without an Open PageRank key.
inline constexpr std::string_view k_no_opr_key =
    "no Open PageRank key configured (SEO_OPENPAGERANK_KEY)";

// One usable entry of an Open PageRank answer.
struct OprEntry {
  std::string domain;  // as the answer wrote it
  std::optional<double> score;
  std::optional<std::int64_t> rank;
};

// How an answer's entries are read, by the two users of the format.
enum class OprReading {
  // The directory refresh: every entry with a string domain; a rank only when it is a JSON
  // integer, or a decimal integer text, that fits 64 bits.
  Refresh,
  // The snapshot: entries whose "status_code" is the JSON integer 404 are skipped; a rank is any
  // JSON number or decimal number text, truncated toward zero with saturation (NaN gives 0).
  Snapshot,
};

// The entries of a parsed Open PageRank answer in answer order: the objects of the top-level
// "response" array that hold a string "domain". Any other shape gives no entries. The score
// ("page_rank_decimal") is a JSON number or a decimal number text, else none.
std::vector<OprEntry> read_opr_answer(const nlohmann::json& answer, OprReading reading);

// One Open PageRank request for `domains` (at most one batch), read as `reading` describes.
// Requires the key. Throws AppError: Http (transport), Upstream (status outside 2xx), Invalid
// (not JSON).
std::vector<OprEntry> request_opr(const core::AppState& state, std::span<const std::string> domains,
                                  OprReading reading);

// request_opr for consecutive batches of at most 100 of `domains`, in list order, one after
// another; `on_batch` gets each batch's entries before the next batch is requested. The first
// failure (of a request or of `on_batch`) ends the walk.
void for_each_opr_batch(const core::AppState& state, std::span<const std::string> domains,
                        OprReading reading,
                        const std::function<void(std::vector<OprEntry>&& entries)>& on_batch);

// The snapshot's Open PageRank values of `domains`: every batch's entries read as
// OprReading::Snapshot, each domain normalised, in answer order. Throws the first batch's error.
std::vector<OprEntry> opr_scores(const core::AppState& state, std::span<const std::string> domains);

// The Ahrefs domain rating of `domain` on today's UTC date, or none when the answer lacks it.
// Requires the Ahrefs key. Throws AppError as request_opr does.
std::optional<double> ahrefs_domain_rating(const core::AppState& state, std::string_view domain);
// The member "domain_rating" of the object "domain_rating" of an Ahrefs answer.
std::optional<double> read_ahrefs_answer(const nlohmann::json& answer);

// The Moz domain authority of `domain`, or none when the answer lacks it. Requires the Moz pair.
// Throws AppError as request_opr does.
std::optional<double> moz_domain_authority(const core::AppState& state, std::string_view domain);
// The member "domain_authority" of the first element of the array "results" of a Moz answer.
std::optional<double> read_moz_answer(const nlohmann::json& answer);

}  // namespace kestrune::authority
