#include "core/body_budget.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

namespace kestrune::core {
namespace {

using Refusal = BodyBudget::Refusal;
using std::chrono::steady_clock;

const auto k_far = [] { return steady_clock::now() + std::chrono::seconds(60); };

// Polls until `n` threads wait for room; false when that does not happen within ten seconds.
bool until_waiting(const BodyBudget& budget, std::size_t n) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (budget.waiting() != n) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(BodyBudget, RoomIsHeldUntilTheReservationGoes) {
  const auto budget = std::make_shared<BodyBudget>(100);
  {
    BodyReservation r(budget);
    EXPECT_EQ(r.grow_to(40, k_far()), Refusal::None);
    EXPECT_EQ(r.grow_to(30, k_far()), Refusal::None);  // never shrinks by growing
    EXPECT_EQ(budget->used(), 40u);
    r.shrink_to(25);
    EXPECT_EQ(budget->used(), 25u);

    BodyReservation moved = std::move(r);
    EXPECT_EQ(moved.held(), 25u);
    EXPECT_EQ(r.held(), 0u);
    EXPECT_EQ(budget->used(), 25u);
    // More than the whole budget is refused at once, however far the deadline.
    EXPECT_EQ(moved.grow_to(101, k_far()), Refusal::TooLarge);
    EXPECT_EQ(moved.held(), 25u);
    EXPECT_EQ(moved.grow_to(100, k_far()), Refusal::None);
  }
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(budget->waiting(), 0u);
}

// A reader waits while the room it needs is held by a body that will be given back: one read by
// this thread, or one whose reading thread has ended. A later thread may get the ended thread's id
// and must not be taken for that body's holder (that would make its own wait look circular).
TEST(BodyBudget, AReaderWaitsUntilAnotherGivesRoomBack) {
  for (const bool reader_ended : {false, true}) {
    SCOPED_TRACE(reader_ended ? "the body's reader has ended" : "this thread read the body");
    const auto budget = std::make_shared<BodyBudget>(100);
    BodyReservation first(budget);
    if (reader_ended) {
      Refusal read = Refusal::NoRoom;
      std::thread reader([&] { read = first.grow_to(60, k_far()); });
      reader.join();
      ASSERT_EQ(read, Refusal::None);
    } else {
      ASSERT_EQ(first.grow_to(60, k_far()), Refusal::None);
    }
    auto second = std::async(std::launch::async, [&] {
      BodyReservation r(budget);
      const Refusal refusal = r.grow_to(60, k_far());
      return std::pair(refusal, budget->used());
    });
    const bool waited = until_waiting(*budget, 1);
    first.reset();
    const auto [refusal, used] = second.get();
    EXPECT_TRUE(waited);
    EXPECT_EQ(refusal, Refusal::None);
    EXPECT_EQ(used, 60u);
    EXPECT_EQ(budget->used(), 0u);

    // A wait ends at its deadline while the holder keeps its room.
    ASSERT_EQ(first.grow_to(80, k_far()), Refusal::None);
    auto late = std::async(std::launch::async, [&] {
      BodyReservation r(budget);
      return r.grow_to(50, steady_clock::now() + std::chrono::milliseconds(50));
    });
    EXPECT_EQ(late.get(), Refusal::NoRoom);
    EXPECT_EQ(budget->used(), 80u);
  }
}

// Two threads that hold room and each wait for more than the other can give: the one holding the
// most gives way, and the other goes on once that room is back. The larger holder's room may sit
// in a body it already read while it asks for another, or be split between two bodies, each
// smaller than the other thread's.
TEST(BodyBudget, ReadersWaitingForEachOtherNeverDeadlock) {
  struct Case {
    const char* name;
    std::size_t large_read;  // a body the larger holder has read and keeps
    std::size_t large_held;  // the body it grows: held at first, then asked for
    std::size_t large_asks;
    std::size_t small_held;  // the smaller holder asks for 80
    bool large_waits_first;  // else it comes last, closing the circle, and gives way at once
  };
  for (const Case& c : {
           Case{"both grow", 0, 60, 80, 30, true},
           Case{"holder of a finished body asks for another", 60, 0, 20, 30, false},
           Case{"the larger holder's room is in two bodies", 25, 25, 40, 40, false},
       }) {
    SCOPED_TRACE(c.name);
    const auto budget = std::make_shared<BodyBudget>(100);
    std::latch held(2), large_goes(1), small_goes(1);
    auto large = std::async(std::launch::async, [&] {
      BodyReservation read(budget), r(budget);
      read.grow_to(c.large_read, k_far());
      r.grow_to(c.large_held, k_far());
      held.count_down();
      large_goes.wait();
      return r.grow_to(c.large_asks, k_far());  // the room goes back as read and r leave
    });
    auto small = std::async(std::launch::async, [&] {
      BodyReservation r(budget);
      r.grow_to(c.small_held, k_far());
      held.count_down();
      small_goes.wait();
      return r.grow_to(80, k_far());
    });
    held.wait();
    (c.large_waits_first ? large_goes : small_goes).count_down();
    ASSERT_TRUE(until_waiting(*budget, 1));
    (c.large_waits_first ? small_goes : large_goes).count_down();

    EXPECT_EQ(large.get(), Refusal::NoRoom);
    EXPECT_EQ(small.get(), Refusal::None);
    EXPECT_EQ(budget->used(), 0u);
  }
}

}  // namespace
}  // namespace kestrune::core
