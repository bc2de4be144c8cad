/*
 * Checks the log through what its listeners hear and what Events() still lists. Recorder turns
 * each notice into a line of text, so one comparison covers order, ids, severities and messages.
 * Its on_event hook runs after the line is stored, which lets a test act in the middle of a
 * notification.
 */
#include "client/app/local_event_log.h"

#include <string>
#include <vector>

#include "common/base/string_util.h"
#include "gtest/gtest.h"

namespace app {
namespace {

// Every notification as "+id severity text" or "-id".
class Recorder : public LocalEventListener {
 public:
  void OnLocalEvent(const model::EventRecord& record) override {
    if (record.acked) {
      lines.push_back("-" + std::to_string(record.ack_id));
    } else {
      lines.push_back("+" + std::to_string(record.ack_id) + " " +
                      std::to_string(record.severity) + " " + base::WideToNarrow(record.message));
    }
    // An empty std::function throws when called, and tests that need no hook leave it unset.
    if (on_event) on_event(record);
  }
  std::vector<std::string> lines;
  std::function<void(const model::EventRecord&)> on_event;
};

class LocalEventLogTest : public ::testing::Test {
 protected:
  LocalEventLog log_;
};

TEST_F(LocalEventLogTest, AddsWithSeverityByClassAndReusesNoListedId) {
  Recorder recorder;
  log_.AddListener(&recorder);
  EXPECT_EQ(log_.Add(0, u"один"), 1);
  EXPECT_EQ(log_.Add(1, u"два"), 2);
  EXPECT_EQ(log_.Add(2, u"три"), 3);
  // A negative class takes the default branch, hence severity 90.
  EXPECT_EQ(log_.Add(-5, u"четыре"), 4);
  log_.Acknowledge(2);
  log_.Acknowledge(2);   // gone already: nothing
  log_.Acknowledge(99);  // never there
  // Id 2 is free again, but the counter moves on to 5 and does not fill the gap.
  EXPECT_EQ(log_.Add(0, u"пять"), 5);
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{"+1 50 один", "+2 70 два", "+3 90 три", "+4 90 четыре", "-2",
                                      "+5 50 пять"}));
  ASSERT_EQ(log_.Events().size(), 4u);
  const model::EventRecord& first = *log_.Events().front();
  EXPECT_TRUE(first.item.is_null());
  EXPECT_FALSE(first.acked);
  EXPECT_NE(first.time, 0u);
  // The recorder is a local and dies before the fixture's log, so it has to leave the list here.
  log_.RemoveListener(&recorder);
}

TEST_F(LocalEventLogTest, ClearEmptiesTheLogBeforeTellingAndSurvivesListenersLeaving) {
  Recorder first, second;
  log_.AddListener(&first);
  log_.AddListener(&second);
  log_.Add(0, u"а");
  log_.Add(0, u"б");
  // The first listener leaves while the first removal is told; the log is
  // already empty then.
  std::vector<size_t> sizes;
  // Set after both Add calls, so it runs for removals only. The listener removes itself at the
  // first one, which leaves a single entry in sizes.
  first.on_event = [&](const model::EventRecord& record) {
    if (!record.acked) return;
    sizes.push_back(log_.Events().size());
    log_.RemoveListener(&first);
  };
  log_.Clear();
  EXPECT_TRUE(log_.Events().empty());
  EXPECT_EQ(sizes, std::vector<size_t>{0});
  EXPECT_EQ(first.lines, (std::vector<std::string>{"+1 50 а", "+2 50 б", "-1"}));
  // The second listener misses nothing when the first leaves in mid-notification.
  EXPECT_EQ(second.lines, (std::vector<std::string>{"+1 50 а", "+2 50 б", "-1", "-2"}));
  log_.RemoveListener(&second);
}

TEST(LocalEventLogLifeTest, EachNewLogStartsEmpty) {
  {
    LocalEventLog log;
    log.Add(0, u"x");
    EXPECT_EQ(log.Events().size(), 1u);
  }
  LocalEventLog log;
  EXPECT_TRUE(log.Events().empty());
  // Each log counts its own ids, so numbering starts at 1 again.
  EXPECT_EQ(log.Add(0, u"y"), 1);
}

}  // namespace
}  // namespace app
