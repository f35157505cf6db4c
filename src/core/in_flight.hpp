// The display text of the exception being handled, for the background edges (task pool, fan-out,
// job loop) that log a failure and go on.
#pragma once

#include <string>

namespace kestrune::core {

// Call only inside a catch block: AppError's text, a DbError or HttpError as AppError shows it,
// std::exception's what(), else "unknown failure".
std::string in_flight_error_text();

}  // namespace kestrune::core
