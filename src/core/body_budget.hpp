// One memory budget for the answer bodies that the program's HTTP clients hold at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kestrune::core {

class BodyReservation;

// Bytes of answer bodies held at once, shared by every client that is given it. A reader takes
// room before it holds a body and gives it back when the body is freed; one that finds no room
// waits until others give theirs back.
class BodyBudget {
 public:
  // The process-wide budget: 256 MiB, four times the largest answer a client reads.
  static constexpr std::size_t k_default_capacity = 256u << 20;

  explicit BodyBudget(std::size_t capacity);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // The budget every client shares unless its configuration names another. Creating it also has
  // the allocator map blocks of 1 MiB and more on their own, so that freed bodies leave the
  // process.
  static std::shared_ptr<BodyBudget> process();

  std::size_t capacity() const { return m_capacity; }
  // Bytes held now by all reservations together.
  std::size_t used() const;
  // Threads waiting for room now.
  std::size_t waiting() const;

  // Why a reservation could not grow.
  enum class Refusal {
    None,
    TooLarge,  // more than the whole budget: no wait could ever make room
    NoRoom,    // no room came before the deadline, or waiting would wait for itself
  };

 private:
  friend class BodyReservation;

  struct ThreadShare {
    std::size_t held = 0;
    bool waiting = false;
  };

  // Grows `r` to hold `total` bytes, waiting until `deadline` for room.
  Refusal grow(BodyReservation& r, std::size_t total,
               std::chrono::steady_clock::time_point deadline);
  // Gives back the room `r` holds beyond `total` bytes.
  void shrink(BodyReservation& r, std::size_t total);
  // True when every thread that holds room waits for more: nobody would ever give any back.
  bool all_holders_wait() const;
  void add_share(std::thread::id thread, std::ptrdiff_t bytes);

  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_used = 0;
  std::unordered_map<std::thread::id, ThreadShare> m_threads;
  // A thread chosen to give up its wait so the others can go on; none when no one is.
  std::thread::id m_victim;
};

// Room held in a BodyBudget for one answer body; given back when it is destroyed or reset, so it
// lives beside the body it covers.
class BodyReservation {
 public:
  BodyReservation() = default;
  explicit BodyReservation(std::shared_ptr<BodyBudget> budget) : m_budget(std::move(budget)) {}
  BodyReservation(BodyReservation&& other) noexcept;
  BodyReservation& operator=(BodyReservation&& other) noexcept;
  ~BodyReservation() { reset(); }

  // Holds `total` bytes (never shrinks), waiting for room until `deadline`. A thread that holds
  // room and would wait while every other holder waits too is refused at once with NoRoom, so
  // readers never wait for each other in a circle. Always succeeds without a budget.
  BodyBudget::Refusal grow_to(std::size_t total, std::chrono::steady_clock::time_point deadline);
  // Gives back the room held beyond `total` bytes.
  void shrink_to(std::size_t total);
  // Gives all the room back.
  void reset();

  std::size_t held() const { return m_held; }
  const std::shared_ptr<BodyBudget>& budget() const { return m_budget; }

 private:
  friend class BodyBudget;
  std::shared_ptr<BodyBudget> m_budget;
  std::size_t m_held = 0;
  std::thread::id m_thread;  // the thread the held room is counted for
};

}  // namespace kestrune::core
