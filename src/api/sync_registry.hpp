// Progress of the Search Console syncs started in this process, one entry per site. Held in the
// application state; starts empty at every start of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrune::api {

struct SyncProgress {
  bool running = false;
  std::uint64_t chunks_done = 0;
  std::uint64_t chunks_total = 0;
  std::uint64_t rows = 0;
  std::optional<std::string> current;  // first day of the chunk being fetched
  std::string start_date;
  std::string end_date;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::optional<std::string> error;
};

struct SyncRegistry {  // "struct" to match the forward declaration in core/app_state.hpp
 public:
  // Stores `progress` as the site's entry and gives true, unless the site's entry is running: then
  // nothing changes and the result is false. Test and store happen under one holding of the lock.
  bool mark_sync_running(std::int64_t site_id, SyncProgress progress);
  // A copy of the site's entry, or none.
  std::optional<SyncProgress> get_sync_progress(std::int64_t site_id) const;
  // Applies `change` to the site's entry under the lock; does nothing when there is no entry.
  // `change` must not block or call back into the registry.
  void update_sync_progress(std::int64_t site_id, const std::function<void(SyncProgress&)>& change);

 private:
  mutable std::mutex m_mutex;  // held only while one entry is looked up, copied, changed or stored
  std::unordered_map<std::int64_t, SyncProgress> m_entries;
};

}  // namespace kestrune::api
