/*
 * Checks how a waiter tracks requests whose answers arrive through a message loop, and how request
 * messages are decoded. The fixture's Request subscribes a completion and completes it at once;
 * the answer is only queued, so a test can attach a value to the id before Drain delivers it.
 * Other tests cancel a request or destroy the waiter or the registry, then check what is still
 * held and heard. The last test builds raw message bytes, reads them through HandleMessage and
 * compares handler calls and logged lines.
 */
#include "server/app/config/pending_requests.h"

#include <memory>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/model/configuration_wire.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"

namespace server {
namespace {

using Completion = CallbackSubscription<int32_t>;

// Runs the loop's work until nothing is left to do.
void Drain(base::IoMessageLoop* loop) {
  // The pass count is fixed, so a chain of posted work that needs more than five DoWork calls
  // would still be queued on return.
  for (int i = 0; i < 5; ++i) loop->DoWork();
}

class PendingRequestsTest : public ::testing::Test {
 protected:
  // A request made by `waiter`, answered at once with `result`, as the
  // configuration database answers.
  int32_t Request(PendingRequestRegistry* waiter, int32_t result) {
    int32_t id;
    auto completion = Completion::Subscribe(
        &registry_, waiter,
        [this, waiter](int32_t sid, int32_t r) {
          // Looked up at delivery, not when the request is made, so it sees a value set in
          // between; -1 is recorded when the waiter has none for this id.
          std::optional<int32_t> value = waiter->Find(&registry_, sid);
          answers_.push_back(std::to_string(value.value_or(-1)) + ":" + std::to_string(r));
        },
        &id);
    // The handler does not run inside this call, which leaves the caller time to use SetValue on
    // the returned id.
    completion->Complete(result);
    return id;
  }

  // Members are destroyed in reverse order, so the loop outlives the registry and the answers.
  base::IoMessageLoop loop_;
  model::SubscriptionRegistry registry_;
  std::vector<std::string> answers_;
};

TEST_F(PendingRequestsTest, EachCompletionFindsItsOwnRequestAfterTheCallReturned) {
  PendingRequestRegistry waiter;
  const int32_t first = Request(&waiter, 10);
  const int32_t second = Request(&waiter, 20);
  EXPECT_NE(first, second);
  EXPECT_TRUE(waiter.SetValue(&registry_, first, 101));
  EXPECT_TRUE(waiter.SetValue(&registry_, second, 102));
  // An id that was not given out is refused and adds no entry, as the size of 2 below confirms.
  EXPECT_FALSE(waiter.SetValue(&registry_, second + 1, 103));
  // Completed inside the request, yet nothing has run.
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(waiter.size(), 2u);

  Drain(&loop_);
  // The first number was set after Request returned, the second was passed to Complete: 101:10 and
  // then 102:20 show both the pairing and the order of delivery.
  EXPECT_EQ(answers_, (std::vector<std::string>{"101:10", "102:20"}));
  EXPECT_EQ(waiter.size(), 0u);
  EXPECT_FALSE(registry_.Contains(first));
}

TEST_F(PendingRequestsTest, AGoneWaiterHearsNothing) {
  auto waiter = std::make_unique<PendingRequestRegistry>();
  const int32_t done = Request(waiter.get(), 1);  // completed, posted, not run
  int32_t open;
  auto later = Completion::Subscribe(
      &registry_, waiter.get(), [this](int32_t, int32_t) { answers_.push_back("late"); }, &open);
  // Both kinds of request must go with the waiter: one whose answer is already queued and one
  // still open. The queued handler holds a raw pointer to the waiter, so running it later would
  // use a destroyed object.
  waiter.reset();
  EXPECT_FALSE(registry_.Contains(done));
  EXPECT_FALSE(registry_.Contains(open));
  later->Complete(2);
  Drain(&loop_);
  EXPECT_TRUE(answers_.empty());
}

TEST_F(PendingRequestsTest, CancellingByValueTakesOnlyTheFirstRequestWithIt) {
  PendingRequestRegistry waiter;
  int32_t first, second;
  auto a = Completion::Subscribe(
      &registry_, &waiter, [this](int32_t, int32_t) { answers_.push_back("first"); }, &first);
  auto b = Completion::Subscribe(
      &registry_, &waiter, [this](int32_t, int32_t) { answers_.push_back("second"); }, &second);
  // Both requests share the value 5, so a cancel that took every match would fail the check on
  // second.
  ASSERT_TRUE(waiter.SetValue(&registry_, first, 5));
  ASSERT_TRUE(waiter.SetValue(&registry_, second, 5));
  EXPECT_FALSE(waiter.CancelFirstWithValue(6));
  EXPECT_TRUE(waiter.CancelFirstWithValue(5));
  EXPECT_FALSE(registry_.Contains(first));
  EXPECT_TRUE(registry_.Contains(second));
  // Completing a cancelled request delivers nothing, so only the second answer is heard.
  a->Complete(0);
  b->Complete(0);
  Drain(&loop_);
  EXPECT_EQ(answers_, std::vector<std::string>{"second"});
  EXPECT_EQ(waiter.size(), 0u);
}

TEST_F(PendingRequestsTest, AGoneRegistryLeavesNothingPending) {
  PendingRequestRegistry waiter;
  {
    model::SubscriptionRegistry short_lived;
    int32_t id;
    // The returned completion is not kept, yet the request stays pending until the registry goes.
    Completion::Subscribe(
        &short_lived, &waiter, [](int32_t, int32_t) {}, &id);
    EXPECT_EQ(waiter.size(), 1u);
  }
  EXPECT_EQ(waiter.size(), 0u);
}

base::Pickle Message(uint8_t type, const std::string& parameters) {
  base::Pickle message;
  // A fatal ASSERT cannot be used in a function that returns a value. The parameters follow the
  // header as raw bytes, with no length added here.
  EXPECT_TRUE(message.WriteHeader(7, type));
  EXPECT_TRUE(message.Append(parameters.data(), static_cast<uint32_t>(parameters.size())));
  return message;
}

TEST(RequestParamsTest, ReadsRequestsAndReportsUnreadableOnesOnce) {
  // Explicit lengths keep the zero bytes, which would otherwise end the literal. Integers are
  // little-endian: 0c 00 00 00 in the next string is row 12, after kind 5.
  const std::string request = std::string("\x03\x00\x00\x00", 4);
  const std::string kind_and_row = std::string("\x05\x0c\x00\x00\x00", 5);
  const std::string values = std::string("\x02\x03\x02hi\x06\x00", 7);
  const std::string old_password = std::string("\x06\x00", 2) + "secret";
  const std::string new_password = std::string("\x07\x00", 2) + "newpass";
  const std::string user = std::string("\x0b\x00\x00\x00", 4);

  struct Case {
    const char* what;
    uint8_t type;
    std::string parameters;
    bool read;
    const char* line;
  };
  // The cut update keeps the bytes 02 03 02 h: two values announced, the first with length 2 but
  // only one byte left. The partly read list is logged with count 0, while the request id and row
  // read before it keep their values.
  const Case kCases[] = {
      {"insert", 9, request + "\x05" + values, true, nullptr},
      {"update", 10, request + kind_and_row + values, true, nullptr},
      {"update cut in its values", 10, request + kind_and_row + values.substr(0, 4), false,
       "routing_id=7, type=10 [Tuple3(3, pair(5, 12), vector<FieldValue>(0))]"},
      {"update without row", 10, request + "\x05", false,
       "routing_id=7, type=10 [Tuple3(3, pair(0, 0), vector<FieldValue>(0))]"},
      {"delete", 11, request + kind_and_row + "\x01", true, nullptr},
      {"delete without flag", 11, request + kind_and_row, false,
       "routing_id=7, type=11 [Tuple3(3, pair(5, 12), false)]"},
      {"subscribe without kind", 5, "", false, "routing_id=7, type=5 [Tuple1(0)]"},
      {"password", 28, request + user + old_password + new_password, true, nullptr},
      {"password cut in the new one", 28, request + user + old_password + new_password.substr(0, 6),
       false, "routing_id=7, type=28 [Tuple4(3, 11, , )]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test_support::MainLogRecorder log;
    const base::Pickle message = Message(c.type, c.parameters);
    int calls = 0;
    bool read = false;
    // The parameter list is a template argument, so the runtime type is mapped to it here.
    switch (c.type) {
      case 5:
        read =
            base::HandleMessage<model::ConfigSubscribeParams>(message, [&](uint8_t) { ++calls; });
        break;
      case 9:
        read = base::HandleMessage<model::ConfigInsertParams>(
            message, [&](uint32_t id, uint8_t kind, const model::WireFieldValues& v) {
              ++calls;
              EXPECT_EQ(id, 3u);
              EXPECT_EQ(kind, 5);
              ASSERT_EQ(v.values.size(), 2u);
              EXPECT_EQ(v.values[0].field_index, 3);
              EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.values[0].data), 2), "hi");
              EXPECT_EQ(v.values[1].length, 0u);
              EXPECT_EQ(v.values[1].data, nullptr);
            });
        break;
      case 10:
        read = base::HandleMessage<model::ConfigUpdateParams>(
            message,
            [&](uint32_t, std::pair<uint8_t, uint32_t> row, const model::WireFieldValues& v) {
              ++calls;
              EXPECT_EQ(row.second, 12u);
              EXPECT_EQ(v.values.size(), 2u);
            });
        break;
      case 11:
        read = base::HandleMessage<model::ConfigDeleteParams>(
            message, [&](uint32_t, std::pair<uint8_t, uint32_t>, bool flag) {
              ++calls;
              EXPECT_TRUE(flag);
            });
        break;
      case 28:
        read = base::HandleMessage<model::ConfigSetPasswordParams>(
            message, [&](uint32_t, uint32_t user_id, const model::WirePassword& o,
                         const model::WirePassword& n) {
              ++calls;
              EXPECT_EQ(user_id, 11u);
              EXPECT_EQ(o.text, "secret");
              EXPECT_EQ(n.text, "newpass");
            });
        break;
    }
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(calls, c.read ? 1 : 0);
    if (c.line) {
      // Comparing the whole list also catches a failure that is reported twice.
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace server
