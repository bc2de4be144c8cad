/*
 * Runs the set against real ItemPublisher objects and checks which publisher events reach the
 * request handlers, and in what order. Each test subscribes the set to get a key, records a
 * request under that key, then drives the publisher and compares the log. The last two tests end
 * one side while the other lives on, to check that operations are withdrawn or aborted exactly
 * where they should be.
 */
#include "common/model/request_subscription_set.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace model {
namespace {

using Log = std::vector<std::string>;

// Turns each answer into one line of text, so a single comparison covers the order, the number and
// the arguments of the calls. The log belongs to the test and must outlive the set, which also
// lets it be read after the set is gone.
class RecordingRequests : public RequestSubscriptionSet {
 public:
  explicit RecordingRequests(Log* log) : log_(log) {}

 protected:
  void OnRequestCompleted(int32_t request_id, int32_t kind, base::StatusCode status) override {
    // The status is printed unsigned, so a failure code with its top bit set stays positive:
    // 0x80004005 appears as 2147500037.
    log_->push_back("completed " + std::to_string(request_id) + " kind " + std::to_string(kind) +
                    " " + std::to_string(static_cast<uint32_t>(status)));
  }
  void OnRequestNotify(int32_t request_id, int32_t kind, int32_t status) override {
    log_->push_back("notified " + std::to_string(request_id) + " kind " + std::to_string(kind) +
                    " " + std::to_string(status));
  }

 private:
  Log* log_;
};

constexpr int32_t kDeviceRequest = 27;
constexpr int32_t kControl = 32;

TEST(RequestSubscriptionSetTest, AnswersRecordedRequestsOnly) {
  Log log;
  ItemPublisher publisher;
  RecordingRequests set(&log);
  const auto a = publisher.AddSubscription(&set);
  const auto b = publisher.AddSubscription(&set);
  const auto c = publisher.AddSubscription(&set);
  // Subscribed but never passed to AddRequest, so the set holds the operation without a request to
  // answer.
  const auto unrecorded = publisher.AddSubscription(&set);
  set.AddRequest(a, kControl, 100);
  set.AddRequest(b, kDeviceRequest, 101);
  set.AddRequest(c, kControl, 102);

  // A notification answers and keeps the entry; a completion answers once
  // and forgets it; a withdrawal answers nothing.
  publisher.NotifySubscribers(a.id);
  publisher.CompleteSubscription(a.id, 0x00280002);
  publisher.CompleteSubscription(a.id, 0);  // ended already
  publisher.CompleteSubscription(b.id, base::kResultFail);
  publisher.RemoveSubscription(c.id);
  // The end of an operation that no request was recorded for does nothing.
  publisher.NotifySubscribers(unrecorded.id);
  publisher.CompleteSubscription(unrecorded.id, 0);

  // 0x00280002 is 2621442 in decimal. The second completion of a and the events of c and the
  // unrecorded operation add no lines.
  EXPECT_EQ(log, (Log{"notified 100 kind 32 0", "completed 100 kind 32 2621442",
                      "completed 101 kind 27 2147500037"}));
  EXPECT_TRUE(set.keys().empty());
  EXPECT_EQ(publisher.subscription_count(), 0u);
  ASSERT_EQ(set.requests().size(), 1u);  // the withdrawn one stays recorded
  EXPECT_EQ(set.requests().begin()->first, c);
}

TEST(RequestSubscriptionSetTest, FindsByRequestIdInKeyOrderAndForgets) {
  Log log;
  ItemPublisher publisher;
  RecordingRequests set(&log);
  const auto first = publisher.AddSubscription(&set);
  const auto second = publisher.AddSubscription(&set);
  // Recorded in reverse, with the same request id, so a search in order of recording would find
  // the wrong entry.
  set.AddRequest(second, kControl, 7);
  set.AddRequest(first, kDeviceRequest, 7);

  const auto* entry = set.FindByRequestId(7);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->first, first);
  EXPECT_EQ(entry->second, (RequestSubscriptionSet::Request{kDeviceRequest, 7}));
  EXPECT_EQ(set.FindByRequestId(8), nullptr);

  // A forgotten request is not answered; its operation goes on.
  set.Forget(first);
  // Forgetting the same key again must be harmless.
  set.Forget(first);
  EXPECT_EQ(set.FindByRequestId(7)->first, second);
  publisher.CompleteSubscription(first.id, 0);
  publisher.CompleteSubscription(second.id, 0);
  EXPECT_EQ(log, (Log{"completed 7 kind 32 0"}));
  EXPECT_EQ(set.FindByRequestId(7), nullptr);
}

TEST(RequestSubscriptionSetTest, DestroyedSetWithdrawsItsOperationsUnanswered) {
  Log log;
  ItemPublisher first, second;
  // Has no subscriber, so it must survive the end of the set and account for the one subscription
  // left in second.
  const auto other = second.AddSubscription();
  auto set = std::make_unique<RecordingRequests>(&log);
  set->AddRequest(first.AddSubscription(set.get()), kControl, 1);
  set->AddRequest(first.AddSubscription(set.get()), kControl, 2);
  set->AddRequest(second.AddSubscription(set.get()), kDeviceRequest, 3);
  EXPECT_EQ(set->keys().size(), 3u);

  set.reset();
  EXPECT_EQ(first.subscription_count(), 0u);
  EXPECT_EQ(second.subscription_count(), 1u);
  EXPECT_TRUE(second.HasSubscription(other.id));
  EXPECT_TRUE(log.empty());
}

TEST(RequestSubscriptionSetTest, DestroyedPublisherAbortsAndIsForgotten) {
  Log log;
  auto publisher = std::make_unique<ItemPublisher>();
  ItemPublisher survivor;
  auto set = std::make_unique<RecordingRequests>(&log);
  set->AddRequest(publisher->AddSubscription(set.get()), kControl, 5);
  const auto kept = survivor.AddSubscription(set.get());
  set->AddRequest(kept, kControl, 6);

  // A publisher that ends completes its open operations with an abort, which answers request 5 and
  // takes the key out of the set. The operation on survivor is untouched.
  publisher.reset();
  EXPECT_EQ(log, (Log{"completed 5 kind 32 2147500036"}));  // E_ABORT
  ASSERT_EQ(set->keys().size(), 1u);
  EXPECT_EQ(*set->keys().begin(), kept);
  // The set's own end withdraws only what the live publisher holds (a call
  // on the dead one would show under AddressSanitizer).
  set.reset();
  EXPECT_EQ(survivor.subscription_count(), 0u);
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace model
