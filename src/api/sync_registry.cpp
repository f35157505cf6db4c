/*
 * Keeps one SyncProgress per site id in a map behind one mutex; each method locks, finds the
 * entry, then reads, replaces or changes it.
 */
#include "api/sync_registry.hpp"

namespace kestrune::api {

bool SyncRegistry::mark_sync_running(std::int64_t site_id, SyncProgress progress) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(site_id);
  // An entry whose running is false gets overwritten; only a running entry refuses the new one.
  if (it != m_entries.end() && it->second.running) return false;
  m_entries.insert_or_assign(site_id, std::move(progress));
  return true;
}

std::optional<SyncProgress> SyncRegistry::get_sync_progress(std::int64_t site_id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(site_id);
  if (it == m_entries.end()) return std::nullopt;
  return it->second;
}

void SyncRegistry::update_sync_progress(std::int64_t site_id,
                                        const std::function<void(SyncProgress&)>& change) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(site_id);
  if (it != m_entries.end()) change(it->second);
}

}  // namespace kestrune::api
