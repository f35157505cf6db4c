#include "core/body_budget.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace kestrune::core {

namespace {

// Blocks at least this large are mapped on their own.
constexpr int k_mmap_threshold = 1 << 20;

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
  return static_cast<std::size_t>(std::count_if(
      m_threads.begin(), m_threads.end(), [](const auto& entry) { return entry.second.waiting; }));
}

void BodyBudget::add_share(std::thread::id thread, std::ptrdiff_t bytes) {
  auto& share = m_threads[thread];
  share.held = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(share.held) + bytes);
  if (share.held == 0 && !share.waiting) m_threads.erase(thread);
}

bool BodyBudget::all_holders_wait() const {
  return std::all_of(m_threads.begin(), m_threads.end(), [](const auto& entry) {
    return entry.second.held == 0 || entry.second.waiting;
  });
}

BodyBudget::Refusal BodyBudget::grow(BodyReservation& r, std::size_t total,
                                     std::chrono::steady_clock::time_point deadline) {
  if (total <= r.m_held) return Refusal::None;
  if (total > m_capacity) return Refusal::TooLarge;
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(m_mutex);
  if (r.m_held > 0 && r.m_thread != self) {  // the body moved to another thread
    add_share(r.m_thread, -static_cast<std::ptrdiff_t>(r.m_held));
    add_share(self, static_cast<std::ptrdiff_t>(r.m_held));
  }
  r.m_thread = self;
  const auto fits = [&] { return m_used - r.m_held + total <= m_capacity; };
  Refusal outcome = Refusal::None;
  if (!fits()) {
    m_threads[self].waiting = true;
    for (;;) {
      if (fits()) break;
      if (m_victim == self) {
        outcome = Refusal::NoRoom;
        break;
      }
      if (m_victim == std::thread::id{} && all_holders_wait()) {
        // Every thread that holds room waits for more, so none would ever give any back: the one
        // holding the most gives way (this one, when it is the largest).
        const auto largest = std::max_element(
            m_threads.begin(), m_threads.end(),
            [](const auto& a, const auto& b) { return a.second.held < b.second.held; });
        m_victim = largest->first;
        m_changed.notify_all();
        continue;
      }
      if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && !fits()) {
        outcome = Refusal::NoRoom;
        break;
      }
    }
    m_threads[self].waiting = false;
    if (m_victim == self) m_victim = {};
  }
  if (outcome == Refusal::None) {
    m_used += total - r.m_held;
    add_share(self, static_cast<std::ptrdiff_t>(total - r.m_held));
    r.m_held = total;
  } else {
    add_share(self, 0);  // forgets a thread that holds nothing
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
    add_share(r.m_thread, -static_cast<std::ptrdiff_t>(given));
    r.m_held = total;
  }
  m_changed.notify_all();
}

BodyReservation::BodyReservation(BodyReservation&& other) noexcept
    : m_budget(std::move(other.m_budget)),
      m_held(std::exchange(other.m_held, 0)),
      m_thread(other.m_thread) {}

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
  if (this != &other) {
    reset();
    m_budget = std::move(other.m_budget);
    m_held = std::exchange(other.m_held, 0);
    m_thread = other.m_thread;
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
