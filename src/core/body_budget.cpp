#include "core/body_budget.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace kestrune::core {

namespace {

// Blocks at least this large are mapped on their own.
constexpr int k_mmap_threshold = 1 << 20;

// A number for the calling thread that no other thread of the process is ever given; a
// std::thread::id is handed out again once its thread has ended.
std::uint64_t this_reader() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t reader = next.fetch_add(1, std::memory_order_relaxed);
  return reader;
}

}  // namespace

BodyBudget::BodyBudget(std::size_t capacity) : m_capacity(capacity) {}

std::shared_ptr<BodyBudget> BodyBudget::process() {
  static const auto budget = [] {
    // Blocks of 1 MiB and more (answer bodies among them) are mapped on their own, so freeing one
    // hands its memory straight back to the system. Left alone, glibc raises this threshold each
    // time such a block is freed and keeps the next ones in arenas it seldom gives back.
    mallopt(M_MMAP_THRESHOLD, k_mmap_threshold);
    return std::make_shared<BodyBudget>(k_default_capacity);
  }();
  return budget;
}

std::size_t BodyBudget::used() const {
  std::lock_guard lock(m_mutex);
  return m_used;
}

std::size_t BodyBudget::waiting() const {
  std::lock_guard lock(m_mutex);
  return m_waiting.size();
}

bool BodyBudget::is_waiting(std::uint64_t reader) const {
  return std::find(m_waiting.begin(), m_waiting.end(), reader) != m_waiting.end();
}

bool BodyBudget::all_holders_wait() const {
  return std::all_of(m_holds.begin(), m_holds.end(),
                     [&](const auto& entry) { return is_waiting(entry.second.reader); });
}

std::uint64_t BodyBudget::largest_waiting_holder() const {
  std::uint64_t largest = 0;
  std::size_t most = 0;
  for (const std::uint64_t reader : m_waiting) {
    std::size_t held = 0;
    for (const auto& [number, hold] : m_holds) {
      if (hold.reader == reader) held += hold.held;
    }
    if (largest == 0 || held > most) {
      largest = reader;
      most = held;
    }
  }
  return largest;
}

BodyBudget::Refusal BodyBudget::grow(BodyReservation& r, std::size_t total,
                                     std::chrono::steady_clock::time_point deadline) {
  if (total <= r.m_held) return Refusal::None;
  if (total > m_capacity) return Refusal::TooLarge;
  const std::uint64_t self = this_reader();
  std::unique_lock lock(m_mutex);
  if (r.m_hold == 0) r.m_hold = m_next_hold++;
  // The body may have moved to another thread: the one growing it now is its reader.
  if (r.m_held > 0) m_holds.at(r.m_hold).reader = self;
  const auto fits = [&] { return m_used - r.m_held + total <= m_capacity; };
  Refusal outcome = Refusal::None;
  if (!fits()) {
    m_waiting.push_back(self);
    for (;;) {
      if (fits()) break;
      if (m_victim == self) {
        outcome = Refusal::NoRoom;
        break;
      }
      if (m_victim == 0 && all_holders_wait()) {
        // Every reservation that holds room has a reader that waits for more, so none would ever
        // give any back: the reader holding the most gives way (this one, when it is the largest).
        m_victim = largest_waiting_holder();
        m_changed.notify_all();
        continue;
      }
      if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && !fits()) {
        outcome = Refusal::NoRoom;
        break;
      }
    }
    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), self));
    if (m_victim == self) m_victim = 0;
  }
  if (outcome == Refusal::None) {
    m_holds[r.m_hold] = Hold{total, self};
    m_used += total - r.m_held;
    r.m_held = total;
  } else {
    // Someone else may be the one to give way now, or have room.
    m_changed.notify_all();
  }
  return outcome;
}

void BodyBudget::shrink(BodyReservation& r, std::size_t total) {
  if (total >= r.m_held) return;
  {
    std::lock_guard lock(m_mutex);
    const std::size_t given = r.m_held - total;
    m_used -= given;
    const auto hold = m_holds.find(r.m_hold);
    if (total == 0) {
      m_holds.erase(hold);
    } else {
      hold->second.held = total;
    }
    r.m_held = total;
  }
  m_changed.notify_all();
}

BodyReservation::BodyReservation(BodyReservation&& other) noexcept
    : m_budget(std::move(other.m_budget)),
      m_held(std::exchange(other.m_held, 0)),
      m_hold(std::exchange(other.m_hold, 0)) {}

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
  if (this != &other) {
    reset();
    m_budget = std::move(other.m_budget);
    m_held = std::exchange(other.m_held, 0);
    m_hold = std::exchange(other.m_hold, 0);
  }
  return *this;
}

BodyBudget::Refusal BodyReservation::grow_to(std::size_t total,
                                             std::chrono::steady_clock::time_point deadline) {
  if (!m_budget) {
    m_held = std::max(m_held, total);
    return BodyBudget::Refusal::None;
  }
  return m_budget->grow(*this, total, deadline);
}

void BodyReservation::shrink_to(std::size_t total) {
  if (!m_budget) {
    m_held = std::min(m_held, total);
    return;
  }
  m_budget->shrink(*this, total);
}

void BodyReservation::reset() {
  if (!m_budget) {
    m_held = 0;
    return;
  }
  m_budget->shrink(*this, 0);
}

}  // namespace kestrune::core
