/*
 * Drives the event reader against a fake connection and records each finished read as one line of
 * text. The tests cover a read made while disconnected, answers, a refusal, replies that match no
 * waiting read, and the loss of the session. Subscription ids, seen by callbacks, and request ids,
 * seen on the wire, are counted separately, and the expectations keep them apart.
 */
#include "client/link/history_proxy.h"

#include <cstdint>
#include <string>
#include <vector>

#include "client/link/live_proxy_test_support.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"

namespace client::test {
namespace {

constexpr char kHistoryService[] = "History:";

// A completed read as "<id> <result> <event ids...>".
using Lines = std::vector<std::string>;

class HistoryProxyTest : public ::testing::Test {
 protected:
  HistoryProxy::EventsCallback Record() {
    return [this](int32_t id, base::StatusCode result,
                  const std::vector<model::EventRecord>& events) {
      std::string line = std::to_string(id) + " " + std::to_string(result);
      for (const model::EventRecord& event : events) line += " " + std::to_string(event.ack_id);
      lines_.push_back(line);
    };
  }
  int32_t Read(base::FileTime from, base::FileTime to, int32_t filter) {
    return proxy_.ReadEvents(from, to, filter, &waiter_, Record());
  }

  base::IoMessageLoop loop_;
  FakeConnection connection_;
  RecordingWaiter waiter_;
  // Declared after the connection and the waiter so that it is destroyed before them: its
  // destructor cancels waiting reads, and their waiters are still told.
  HistoryProxy proxy_{&connection_};
  Lines lines_;
};

TEST_F(HistoryProxyTest, ReadsAreAnsweredRefusedOrAborted) {
  // Not connected: the read ends after the call.
  Read(1, 2, 2);
  // The failure is delivered by a posted task, so nothing may arrive before the loop has turned.
  EXPECT_TRUE(lines_.empty());
  loop_.DoWork();
  EXPECT_EQ(lines_, (Lines{"1 " + std::to_string(base::kResultAbort)}));
  lines_.clear();

  connection_.Connect();
  const int32_t handler = connection_.HandlerOf(kHistoryService);
  // Takes one id from the shared counter, so the three reads go out as other + 1 to other + 3.
  // Their subscription ids are 2 to 4, as the aborted read used 1.
  const int32_t other = connection_.NextRequestId();
  Read(1000, 0, 3);
  Read(5, 6, 1);
  Read(7, 8, 2);
  EXPECT_EQ(connection_.SentTo(handler),
            (std::vector<std::vector<uint8_t>>{
                MessageBytes(handler, 36, other + 1, uint64_t{1000}, uint64_t{0}, int32_t{3}),
                MessageBytes(handler, 36, other + 2, uint64_t{5}, uint64_t{6}, int32_t{1}),
                MessageBytes(handler, 36, other + 3, uint64_t{7}, uint64_t{8}, int32_t{2})}));

  model::EventRecord first, second;
  first.ack_id = 11;
  second.ack_id = 12;
  connection_.DeliverTo(kHistoryService, model::kHistoryEventsRead, other + 1,
                        std::vector<model::EventRecord>{first, second});
  connection_.DeliverTo(kHistoryService, model::kHistoryEventsRead, other + 1,
                        std::vector<model::EventRecord>{});  // answered already
  connection_.DeliverTo(kHistoryService, model::kHistoryReadRefused, other + 2,
                        static_cast<int32_t>(base::kResultFail));
  connection_.DeliverTo(kHistoryService, model::kHistoryEventsRead, other + 2);  // unreadable
  // Four deliveries give two lines: the repeated answer and the unreadable one add nothing.
  EXPECT_EQ(lines_, (Lines{"2 0 11 12", "3 " + std::to_string(base::kResultFail)}));

  // The session is lost: the last read ends.
  connection_.Down();
  EXPECT_EQ(lines_.back(), "4 " + std::to_string(base::kResultAbort));
  EXPECT_EQ(proxy_.pending_count(), 0u);
}

TEST_F(HistoryProxyTest, AnEmptyAnswerCompletesWithNoEvents) {
  connection_.Connect();
  const int32_t id = Read(0, 0, 3);
  // Drawing a fresh id and stepping back one gives the read's id, provided nothing else drew one
  // in between.
  connection_.DeliverTo(kHistoryService, model::kHistoryEventsRead, connection_.NextRequestId() - 1,
                        std::vector<model::EventRecord>{});
  EXPECT_EQ(lines_, (Lines{std::to_string(id) + " 0"}));
}

}  // namespace
}  // namespace client::test
