// Process preparation done before anything else runs.
#pragma once

namespace kestrune::cli {

// Ignores SIGPIPE (a write to a closed pipe or socket then fails with EPIPE instead of killing the
// process) and reopens each of the standard descriptors 0, 1 and 2 that is closed on /dev/null,
// so that later writes to them cannot fail for that reason.
void prepare_process();

}  // namespace kestrune::cli
