#include "common/model/expiring_cache.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace model {
namespace {

using Log = std::vector<std::string>;

class ExpiringCacheTest : public ::testing::Test {
 protected:
  Item* Open(const char* name) {
    return cache_.Lookup(name, [&] { return new TestItem(name, &log_); });
  }
  // Moves the clock and runs one turn of the loop (the due sweep).
  void Pass(int64_t ms) {
    clock_.Advance(ms);
    loop_.DoWork();
  }

  FakeClock clock_;
  base::MessagePumpLoop loop_;
  Log log_;
  ExpiringCache cache_;
};

TEST_F(ExpiringCacheTest, AnIdleItemGoesAfterAMinute) {
  Item* item = Open("x");
  EXPECT_EQ(Open("x"), item);
  auto link = std::make_unique<ItemLink>(item);
  Pass(120'000);  // links keep it however long
  ASSERT_EQ(cache_.Find("x"), item);

  link.reset();
  Pass(59'000);
  EXPECT_EQ(cache_.Find("x"), item);
  Pass(1'000);
  EXPECT_EQ(cache_.Find("x"), nullptr);
  EXPECT_EQ(log_, (Log{"deleted x"}));
}

TEST_F(ExpiringCacheTest, ALinkTakenMeanwhileKeepsTheItem) {
  auto link = std::make_unique<ItemLink>(Open("x"));
  link.reset();
  Pass(30'000);
  link = std::make_unique<ItemLink>(Open("x"));
  Pass(60'000);
  EXPECT_TRUE(log_.empty());
  link.reset();  // the idle time starts again
  Pass(59'000);
  EXPECT_TRUE(log_.empty());
  Pass(1'000);
  EXPECT_EQ(log_, (Log{"deleted x"}));
}

TEST_F(ExpiringCacheTest, ASweepTakesOnlyTheItemsWhoseMinuteIsOver) {
  // Never linked, idle since its opening; linked and let go later; linked
  // all along; let go while in use at the sweep, which keeps it for the
  // next one.
  Open("never");
  Pass(20'000);
  auto later = std::make_unique<ItemLink>(Open("later"));
  auto kept = std::make_unique<ItemLink>(Open("kept"));
  auto used = std::make_unique<ItemLink>(Open("used"));
  later.reset();
  used.reset();
  Pass(40'000);
  EXPECT_EQ(log_, (Log{"deleted never"}));
  {
    Item::KeepAlive hold(cache_.Find("used"));
    Pass(20'000);
  }
  EXPECT_EQ(log_, (Log{"deleted never", "deleted later"}));
  Pass(1'000);
  EXPECT_EQ(log_, (Log{"deleted never", "deleted later", "deleted used"}));
  EXPECT_EQ(cache_.size(), 1u);
  ASSERT_NE(cache_.Find("kept"), nullptr);
}

TEST_F(ExpiringCacheTest, AnItemThatLeavesByItselfIsNotSweptAgain) {
  // Closed while idle, and deleted by its last link while linked: a later
  // sweep finds neither (AddressSanitizer would see a stale entry).
  Open("closed")->Close();
  auto link = std::make_unique<ItemLink>(Open("linked"));
  link.reset();
  Item* linked = cache_.Find("linked");
  ASSERT_NE(linked, nullptr);
  linked->Close();
  EXPECT_EQ(cache_.size(), 0u);
  Pass(61'000);
  EXPECT_EQ(log_, (Log{"deleted closed", "deleted linked"}));
}

TEST_F(ExpiringCacheTest, AFailingCreatorLeavesNoEntry) {
  EXPECT_THROW(cache_.Lookup("x", []() -> Item* { throw std::runtime_error("no such item"); }),
               std::runtime_error);
  EXPECT_EQ(cache_.Lookup("y", [] { return nullptr; }), nullptr);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(cache_.Find("x"), nullptr);
  // The name can be opened later.
  ItemLink link(Open("x"));
  EXPECT_EQ(cache_.size(), 1u);
}

TEST(ExpiringCacheLifetimeTest, DestroyingTheCacheClosesWhatIsFollowed) {
  base::MessagePumpLoop loop;
  Log log;
  RecordingListener listener("", &log);
  ItemLink link;
  link.set_listener(&listener);
  {
    ExpiringCache cache;
    cache.Lookup("idle", [&] { return new TestItem("idle", &log); });
    link.SetSource(cache.Lookup("followed", [&] { return new TestItem("followed", &log); }));
  }
  EXPECT_EQ(link.source(), nullptr);
  EXPECT_EQ(log, (Log{"closed", "deleted followed", "deleted idle"}));
}

}  // namespace
}  // namespace model
