// Progress of the Search Console syncs started by the admin API, per site.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace kestrune::api {

struct SyncRegistry {
  std::mutex mutex;  // held only while one entry is looked up, copied, changed or replaced
};

}  // namespace kestrune::api
