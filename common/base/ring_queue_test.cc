#include "common/base/ring_queue.h"

#include <deque>
#include <memory>
#include <random>

#include <gtest/gtest.h>

namespace base {
namespace {

// Random pushes and takes, growth across the ring's wrap included, against
// a std::deque; a taken element is released at once.
TEST(RingQueueTest, BehavesAsADequeAcrossWrapsAndGrowth) {
  RingQueue<std::shared_ptr<int>> ring;
  std::deque<int> model;
  std::mt19937 random(7);
  std::weak_ptr<int> last_taken;
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    // Phases of growth and of draining, so the ring wraps at every size.
    const bool grow = (step / 500) % 2 == 0;
    if (model.empty() || random() % 10 < (grow ? 7u : 3u)) {
      ring.push_back(std::make_shared<int>(step));
      model.push_back(step);
    } else {
      last_taken = ring.front();
      ring.pop_front();
      model.pop_front();
      EXPECT_TRUE(last_taken.expired());
    }
    ASSERT_EQ(ring.size(), model.size());
    if (!model.empty()) {
      EXPECT_EQ(*ring.front(), model.front());
      EXPECT_EQ(*ring.back(), model.back());
      const size_t middle = model.size() / 2;
      EXPECT_EQ(*ring[middle], model[middle]);
    }
  }
}

TEST(RingQueueTest, ClearReleasesAndTrimGivesBackTheRoom) {
  RingQueue<std::shared_ptr<int>> ring;
  auto kept = std::make_shared<int>(1);
  for (int i = 0; i < 100; ++i) ring.push_back(kept);
  EXPECT_EQ(kept.use_count(), 101);
  EXPECT_GE(ring.capacity(), 100u);

  ring.Trim(16);  // not empty: nothing
  EXPECT_GE(ring.capacity(), 100u);
  ring.clear();
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(kept.use_count(), 1);

  ring.Trim(1024);  // small enough: kept
  EXPECT_GE(ring.capacity(), 100u);
  ring.Trim(16);
  EXPECT_EQ(ring.capacity(), 0u);
  ring.push_back(kept);
  EXPECT_EQ(*ring.front(), 1);
}

}  // namespace
}  // namespace base
