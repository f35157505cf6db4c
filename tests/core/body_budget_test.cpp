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

TEST(BodyBudget, AReaderWaitsUntilAnotherGivesRoomBack) {
  const auto budget = std::make_shared<BodyBudget>(100);
  BodyReservation first(budget);
  ASSERT_EQ(first.grow_to(60, k_far()), Refusal::None);
  auto second = std::async(std::launch::async, [&] {
    BodyReservation r(budget);
    const Refusal refusal = r.grow_to(60, k_far());
    return std::pair(refusal, budget->used());
  });
  ASSERT_TRUE(until_waiting(*budget, 1));
  first.reset();
  const auto [refusal, used] = second.get();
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

// Two threads that hold room and each wait for more than the other can give: the one holding the
// most gives way, and the other goes on once that room is back. In the second case the larger
// holder's room sits in a body it already read while it asks for another.
TEST(BodyBudget, ReadersWaitingForEachOtherNeverDeadlock) {
  for (const bool second_body : {false, true}) {
    SCOPED_TRACE(second_body ? "holder of a finished body asks for another" : "both grow");
    const auto budget = std::make_shared<BodyBudget>(100);
    std::latch held(2), large_goes(1), small_goes(1);
    auto large = std::async(std::launch::async, [&] {
      BodyReservation r(budget), other(budget);
      r.grow_to(60, k_far());
      held.count_down();
      large_goes.wait();
      const Refusal refusal = second_body ? other.grow_to(20, k_far()) : r.grow_to(80, k_far());
      return refusal;  // the room goes back as r leaves
    });
    auto small = std::async(std::launch::async, [&] {
      BodyReservation r(budget);
      r.grow_to(30, k_far());
      held.count_down();
      small_goes.wait();
      return r.grow_to(80, k_far());
    });
    held.wait();
    // The one that would not give way waits first, the one that must give way comes last.
    (second_body ? small_goes : large_goes).count_down();
    ASSERT_TRUE(until_waiting(*budget, 1));
    (second_body ? large_goes : small_goes).count_down();

    EXPECT_EQ(large.get(), Refusal::NoRoom);
    EXPECT_EQ(small.get(), Refusal::None);
    EXPECT_EQ(budget->used(), 0u);
  }
}

}  // namespace
}  // namespace kestrune::core
