/*
 * Drives a MetrixDataProxy over a fake connection that records what is sent and delivers answers
 * on demand, so a test decides when an answer, a loss or a teardown happens. Commands made with
 * Control report to a recording subscriber, while LockItem and RequestOperation report through the
 * callback from Record into results_. Two ids are in play: answers go in under the wire id, and
 * outcomes come out under the subscription id. A request that cannot be sent fails only when the
 * message loop runs, so those tests call DoWork before they look at the outcome.
 */
#include "client/link/metrix_data_proxy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/link/live_proxy_test_support.h"
#include "client/link/timed_data.h"
#include "common/base/message_loop.h"
#include "common/model/item.h"
#include "gtest/gtest.h"

namespace client::test {
namespace {

using MetrixResults = std::vector<std::pair<int32_t, base::StatusCode>>;
using Completions = std::vector<std::pair<uint32_t, base::StatusCode>>;

constexpr char kMetrixService[] = "MetrixData:";

class MetrixDataProxyTest : public ::testing::Test {
 protected:
  MetrixDataProxyTest() { proxy_ = std::make_unique<MetrixDataProxy>(&connection_, nullptr); }
  // The proxy has to go before the other members: its teardown notifies subscriber_ and waiter_,
  // which are declared after proxy_ and would otherwise be destroyed first.
  ~MetrixDataProxyTest() override { proxy_.reset(); }

  // Logs in and keeps the handler's routing id, which the expected messages are built from. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void Connect() {
    connection_.Connect();
    handler_ = connection_.HandlerOf(kMetrixService);
    ASSERT_TRUE(proxy_->IsConnected());
  }
  // Takes the wire id, not the subscription id that the proxy's request methods hand back.
  void Answer(int32_t request_id, base::StatusCode result) {
    connection_.DeliverTo(kMetrixService, model::kMetrixDone, request_id, result);
  }
  MetrixDataProxy::ResultCallback Record() {
    return [this](int32_t id, base::StatusCode result) { results_.emplace_back(id, result); };
  }
  // The request id of the last message sent to the handler.
  int32_t LastRequestId() {
    // The wire id is the first parameter of the request messages used here. Call this only after a
    // request went out, since EXPECT_FALSE does not stop the code before back().
    const auto messages = connection_.SentTo(handler_);
    EXPECT_FALSE(messages.empty());
    base::Pickle message(messages.back().data(), static_cast<uint32_t>(messages.back().size()));
    base::PickleReader reader(message);
    int32_t id = 0;
    EXPECT_TRUE(base::ReadParam(&reader, &id));
    return id;
  }

  base::IoMessageLoop loop_;
  FakeConnection connection_;
  std::unique_ptr<MetrixDataProxy> proxy_;
  int32_t handler_ = -1;
  RecordingSubscriber subscriber_;
  RecordingWaiter waiter_;
  // Subscription id and result of the callbacks made by Record, in the order they ran.
  MetrixResults results_;
};

TEST_F(MetrixDataProxyTest, RequestsGoOutWithIdsFromTheConnectionsOneCounter) {
  Connect();
  const uint8_t data[] = {1, 2, 3};
  // Drawing one id by hand shows that the proxy shares the connection's counter: the three
  // requests below must then carry other + 1, other + 2 and other + 3, in call order.
  const int32_t other = connection_.NextRequestId();  // another endpoint's request

  const auto key = proxy_->Control(&subscriber_, model::TABLE_TIT, 5, 12.5, 0, 0x2);
  const int32_t unlock = proxy_->LockItem(&waiter_, {model::TABLE_TS, 9}, Record());
  const int32_t device = proxy_->RequestOperation(&waiter_, "опрос", 7, data, Record());
  // The operation's data travels as a pickle nested in the message, so the expected bytes need one
  // with the same content.
  base::Pickle block;
  ASSERT_TRUE(block.Append(data, sizeof data));
  // Compared byte for byte, so the order and width of the parameters count: the table goes as one
  // byte (2 for TABLE_TIT, 1 for TABLE_TS) and the item number as four.
  EXPECT_EQ(connection_.SentTo(handler_),
            (std::vector<std::vector<uint8_t>>{
                MessageBytes(handler_, 32, other + 1, uint8_t{2}, int32_t{5}, 12.5, int32_t{2}),
                MessageBytes(handler_, 21, other + 2, uint8_t{1}, int32_t{9}),
                MessageBytes(handler_, 27, other + 3, std::string("опрос"), int32_t{7}, block),
            }));
  EXPECT_EQ(key.publisher, proxy_.get());
  // The command from Control is counted apart from the lock and the device operation, hence one
  // and two.
  EXPECT_EQ(proxy_->pending_operation_count(), 1u);
  EXPECT_EQ(proxy_->pending_request_count(), 2u);

  // Each answer reaches its own request only; repeated or unknown ids
  // reach nothing.
  Answer(other + 3, static_cast<base::StatusCode>(0x80280009u));
  Answer(other + 1, 0);
  // The repeat carries another result, 5, so that a second completion would show. The id other was
  // drawn outside the proxy and matches none of its requests.
  Answer(other + 1, 5);
  Answer(other, 0);
  Answer(other + 2, 1);
  EXPECT_EQ(subscriber_.completed, (Completions{{key.id, 0}}));
  // Results follow the order of the answers, not of the requests: device was made last but
  // answered first.
  EXPECT_EQ(results_, (MetrixResults{{device, static_cast<base::StatusCode>(0x80280009u)},
                               {unlock, 1}}));
  EXPECT_EQ(proxy_->pending_operation_count(), 0u);
  EXPECT_EQ(proxy_->pending_request_count(), 0u);
}

TEST_F(MetrixDataProxyTest, AWithdrawnCommandIsCancelledOnceAndItsLateAnswerIgnored) {
  Connect();
  const auto key = proxy_->Control(&subscriber_, model::TABLE_TS, 3, 1, 0, 0);
  const int32_t request = LastRequestId();
  proxy_->RemoveSubscription(key.id);
  // A repeated removal must neither send a second cancel nor report the removal again.
  proxy_->RemoveSubscription(key.id);
  // The cancel names the command by its wire id, the one the server knows, while the subscriber
  // hears of the removal under key.id.
  EXPECT_EQ(connection_.SentTo(handler_, model::kMetrixCancel),
            (std::vector<std::vector<uint8_t>>{MessageBytes(handler_, 3, request)}));
  EXPECT_EQ(subscriber_.removed, (std::vector<uint32_t>{key.id}));
  Answer(request, 0);
  EXPECT_TRUE(subscriber_.completed.empty());
}

TEST_F(MetrixDataProxyTest, RequestsMadeWhileNotConnectedFailAfterTheCall) {
  // Before the login, and while the channel still waits for its handler.
  for (bool up : {false, true}) {
    SCOPED_TRACE(up ? "connecting" : "down");
    if (up) connection_.Up();
    // A fresh subscriber and an emptied results_ keep the second pass from seeing the outcomes of
    // the first.
    RecordingSubscriber subscriber;
    results_.clear();
    const auto key = proxy_->Control(&subscriber, model::TABLE_TIT, 1, 2, 0, 0x2);
    const int32_t unlock = proxy_->LockItem(&waiter_, {model::TABLE_TIT, 1}, Record());
    EXPECT_TRUE(subscriber.completed.empty());  // never inside the call
    EXPECT_TRUE(results_.empty());
    // Runs the tasks that the two calls posted; the failures arrive here.
    loop_.DoWork();
    EXPECT_EQ(subscriber.completed, (Completions{{key.id, base::kResultAbort}}));
    EXPECT_EQ(results_, (MetrixResults{{unlock, base::kResultAbort}}));
    EXPECT_EQ(proxy_->pending_request_count(), 0u);
    // Byte 4 is the message type, behind the four-byte routing id. Type 55 is the channel's
    // connect request, so neither the command nor the lock went out.
    for (const auto& bytes : connection_.sent) EXPECT_EQ(bytes[4], 55);  // connects only
  }
}

TEST_F(MetrixDataProxyTest, ALostConnectionEndsEveryWaitingRequest) {
  Connect();
  const auto key = proxy_->Control(&subscriber_, model::TABLE_TIT, 1, 2, 0, 0x2);
  const int32_t command = LastRequestId();
  const int32_t unlock = proxy_->LockItem(&waiter_, {model::TABLE_TIT, 1}, Record());
  const int32_t device = proxy_->RequestOperation(&waiter_, "x", 1, {}, Record());
  connection_.Down();
  // No DoWork is needed here: requests that were already waiting end inside Down, unlike those
  // made while disconnected.
  EXPECT_EQ(subscriber_.completed, (Completions{{key.id, base::kResultAbort}}));
  EXPECT_EQ(results_, (MetrixResults{{unlock, base::kResultAbort}, {device, base::kResultAbort}}));

  // The old handler's answer after a new login finds nothing.
  connection_.Connect();
  connection_.Deliver(connection_.Find(kMetrixService).local_id, model::kMetrixDone, command, 0);
  // The loss already ended the request behind command, so the counts stay at one completion and
  // two results.
  EXPECT_EQ(subscriber_.completed.size(), 1u);
  EXPECT_EQ(results_.size(), 2u);
}

TEST_F(MetrixDataProxyTest, CancelledOrUnwritableRequestsAndBadAnswers) {
  Connect();
  // A waiter that cancels hears nothing of the answer.
  const int32_t unlock = proxy_->LockItem(&waiter_, {model::TABLE_TIT, 1}, Record());
  // Read before Cancel, while the lock request is still the last message sent.
  const int32_t request = LastRequestId();
  proxy_->Cancel(unlock);
  Answer(request, 0);
  EXPECT_TRUE(results_.empty());

  // A text with no Windows-1251 form cannot go out.
  const size_t sent = connection_.sent.size();
  const int32_t device = proxy_->RequestOperation(&waiter_, "日本", 1, {}, Record());
  // This failure is posted too, although the channel is connected.
  loop_.DoWork();
  EXPECT_EQ(results_, (MetrixResults{{device, base::kResultInvalidArg}}));
  EXPECT_EQ(connection_.sent.size(), sent);

  // An answer too short for its parameters is dropped.
  connection_.DeliverTo(kMetrixService, model::kMetrixDone, request);
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(MetrixDataProxyTest, DestructionEndsCommandsAndCancelsRequests) {
  Connect();
  const auto key = proxy_->Control(&subscriber_, model::TABLE_TIT, 1, 2, 0, 0x2);
  const int32_t unlock = proxy_->LockItem(&waiter_, {model::TABLE_TIT, 1}, Record());
  proxy_.reset();
  // The two kinds end differently: the command completes with kResultAbort, whereas the lock's
  // waiter is told of the removal and its callback does not run.
  EXPECT_EQ(subscriber_.completed, (Completions{{key.id, base::kResultAbort}}));
  EXPECT_EQ(waiter_.lines.back(), "removed " + std::to_string(unlock));
  EXPECT_TRUE(results_.empty());
  // The handler is released.
  EXPECT_EQ(connection_.SentTo(handler_, 2).size(), 1u);
}

TEST_F(MetrixDataProxyTest, PathsOpenOnceAndStayCached) {
  Connect();
  model::Item* item = proxy_->OpenItem("TIT.1");
  EXPECT_EQ(proxy_->OpenItem("TIT.1"), item);
  EXPECT_NE(proxy_->OpenItem("tit.1"), item);  // names are exact
  EXPECT_EQ(item->GetText(false), "TIT.1");
  // Gives the item's own TimedData channel a handler; without one, its destruction would send no
  // release to count at the end.
  connection_.AnswerConnects();
  EXPECT_EQ(connection_.Find("TimedData:TIT.1").local_id,
            static_cast<TimedData*>(item)->channel().local_id());
  {
    // Taking and dropping a link leaves the item without users, which must not evict it from the
    // cache.
    model::ItemLink link(item);
  }
  EXPECT_EQ(proxy_->cache()->Find("TIT.1"), item);  // idle, still cached

  // The item's channel goes with the cache, as the single release (type 2) below shows, so item is
  // not touched after this.
  proxy_->DestroyCache();
  EXPECT_EQ(proxy_->cache(), nullptr);
  EXPECT_THROW(proxy_->OpenItem("TIT.1"), std::runtime_error);
  EXPECT_EQ(connection_.SentTo(connection_.HandlerOf("TimedData:TIT.1"), 2).size(), 1u);
}

}  // namespace
}  // namespace client::test
