// One memory budget for the answer bodies that the program's HTTP clients hold at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kestrune::core {

class BodyReservation;

// Bytes of answer bodies held at once, shared by every client that is given it. A reader takes
// room before it holds a body and gives it back when the body is freed; one that finds no room
// waits until others give theirs back.
//
// Room belongs to the reservation that holds it, and each reservation notes the thread that last
// grew it (its reader). A thread waiting for room counts as holding every reservation it is the
// reader of; a reservation whose reader does not wait (it has ended, or is busy elsewhere) counts
// as room that will come back. Threads are told apart by a number no later thread is given again,
// so a thread that gets the id of one that has ended never counts as the reader of its bodies.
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

  // Room held by one reservation, and the thread that last grew it.
  struct Hold {
    std::size_t held = 0;
    std::uint64_t reader = 0;
  };

  // Grows `r` to hold `total` bytes, waiting until `deadline` for room.
  Refusal grow(BodyReservation& r, std::size_t total,
               std::chrono::steady_clock::time_point deadline);
  // Gives back the room `r` holds beyond `total` bytes.
  void shrink(BodyReservation& r, std::size_t total);
  // True when the reader of every reservation that holds room waits for more: nobody would ever
  // give any back.
  bool all_holders_wait() const;
  // The waiting reader that holds the most room, over all the reservations it is the reader of.
  std::uint64_t largest_waiting_holder() const;
  bool is_waiting(std::uint64_t reader) const;

  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_used = 0;
  // Every reservation that holds room, by the number it was given on first taking some.
  std::unordered_map<std::uint64_t, Hold> m_holds;
  std::uint64_t m_next_hold = 1;
  // The readers waiting for room now.
  std::vector<std::uint64_t> m_waiting;
  // A reader chosen to give up its wait so the others can go on; 0 when no one is.
  std::uint64_t m_victim = 0;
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

  // Holds `total` bytes (never shrinks), waiting for room until `deadline`; the calling thread
  // becomes the reservation's reader. Refused at once with TooLarge beyond the whole budget. When
  // the readers of all the room held wait for more (this one among them), none would ever give
  // any back: the one holding the most is refused with NoRoom, so readers never wait for each
  // other in a circle. Always succeeds without a budget.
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
  std::uint64_t m_hold = 0;  // its number in the budget; 0 until it first takes room
};

}  // namespace kestrune::core
