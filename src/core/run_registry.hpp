// The runs of background work in progress in this process, one entry per key ("gsc-sync:{id}"),
// each with its progress. Held in the application state; starts empty at every start of the
// program. A finished run keeps its entry (with its end and error) until the next run of its key,
// also after its site was deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrune::core {

// The progress of one run. What `done`, `total` and `items` count is the run's own business (a
// sync: chunks done, chunks in all, rows fetched); `first` and `last` name its scope.
struct RunProgress {
  bool running = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t items = 0;
  std::optional<std::string> current;  // the item being worked on
  std::string first;
  std::string last;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::optional<std::string> error;
};

class RunRegistry {
 public:
  // Stores `progress` (marked running) as the key's entry and gives true, unless the key's entry is
  // running: then nothing changes and the result is false. Test and store happen under one lock.
  // When given, `replaced` receives the entry that was there before (none: there was none).
  bool try_start(const std::string& key, RunProgress progress,
                 std::optional<RunProgress>* replaced = nullptr);
  // Undoes a try_start whose run never began: the key's entry becomes `replaced` again (none:
  // the key has no entry), so nothing of that start shows.
  void put_back(std::string_view key, std::optional<RunProgress> replaced);
  // A copy of the key's entry, or none.
  std::optional<RunProgress> get(std::string_view key) const;
  // True when the key's entry is running.
  bool running(std::string_view key) const;
  // Applies `change` to the key's entry under the lock; does nothing when there is no entry.
  // `change` must not block or call back into the registry.
  void update(std::string_view key, const std::function<void(RunProgress&)>& change);
  // Marks the key's entry finished at `finished_at` with `error` (none: success).
  void finish(std::string_view key, std::int64_t finished_at, std::optional<std::string> error);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex m_mutex;  // held only while one entry is looked up, copied, changed or stored
  std::unordered_map<std::string, RunProgress, Hash, std::equal_to<>> m_entries;
};

}  // namespace kestrune::core
