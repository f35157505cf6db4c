/*
 * Keeps the map of runs behind one mutex, and each method holds it for a single lookup. The
 * transparent hash lets string_view keys find entries without building a std::string.
 */
#include "core/run_registry.hpp"

namespace kestrune::core {

bool RunRegistry::try_start(const std::string& key, RunProgress progress,
                            std::optional<RunProgress>* replaced) {
  // Set before the lock so the stored entry always reads as running; when the start is refused,
  // this copy is simply discarded.
  progress.running = true;
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(key);
  if (it != m_entries.end() && it->second.running) return false;
  if (replaced != nullptr) {
    if (it == m_entries.end())
      replaced->reset();
    else
      *replaced = std::move(it->second);
  }
  // A finished entry is overwritten here, so its end and error are kept only in `replaced`.
  m_entries.insert_or_assign(key, std::move(progress));
  return true;
}

void RunRegistry::put_back(std::string_view key, std::optional<RunProgress> replaced) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(key);
  if (replaced) {
    if (it == m_entries.end())
      m_entries.emplace(std::string(key), std::move(*replaced));
    else
      it->second = std::move(*replaced);
  } else if (it != m_entries.end()) {
    // With no earlier entry, the undone start's entry is removed altogether.
    m_entries.erase(it);
  }
}

std::optional<RunProgress> RunRegistry::get(std::string_view key) const {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return std::nullopt;
  return it->second;
}

bool RunRegistry::running(std::string_view key) const {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(key);
  return it != m_entries.end() && it->second.running;
}

void RunRegistry::update(std::string_view key, const std::function<void(RunProgress&)>& change) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(key);
  // `change` runs while the mutex is held, and std::mutex is not recursive.
  if (it != m_entries.end()) change(it->second);
}

void RunRegistry::finish(std::string_view key, std::int64_t finished_at,
                         std::optional<std::string> error) {
  update(key, [&](RunProgress& p) {
    p.running = false;
    p.current.reset();
    p.finished_at = finished_at;
    p.error = std::move(error);
  });
}

}  // namespace kestrune::core
