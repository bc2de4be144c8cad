// The "MetrixData" service through real sessions, over the Real-Time Server
// with the default configuration (its tags, the data provider, and a device
// manager whose IEC devices hold the commands they are given), the Event
// Server and a history service in memory.
#include "server/app/realtime/metrix_data_session.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/status.h"
#include "common/model/record_types.h"
#include "gtest/gtest.h"
#include "server/app/realtime/realtime_session_test_support.h"

namespace server::test {
namespace {

// The kinds as the messages carry them.
constexpr uint8_t kTs = model::TABLE_TS;
// Its value also shows in the log text expected for an unreadable control, pair(2, 3), so a
// renumbered table would break that string as well.
constexpr uint8_t kTit = model::TABLE_TIT;
// A TS without CONTROL_ITEM (kCommandTsId has one), and two TITs of the
// device's channels.
constexpr int32_t kTsId = 1;
constexpr int32_t kTitId = 3;
// LockOtherTit locks this one, so a test can keep kTitId unlocked beside it and compare the two.
constexpr int32_t kOtherTitId = 4;

// The outcome of a request: request id and result.
using Done = std::pair<int32_t, int32_t>;

// Fixture for a conversation with the service: a test logs in a client, connects an endpoint,
// sends requests and reads the answers one by one. NextDone takes a message off the queue and
// ExpectNothingMore checks that none is left, so a missing, extra or reordered answer makes the
// test fail.
class MetrixDataSessionTest : public RealTimeSessionTest {
 protected:
  TestClient::Endpoint Connect(TestClient* client) {
    // An endpoint has two ids that must not be mixed up: requests are sent to remote_id, while
    // answers are read and counted under local_id.
    TestClient::Endpoint endpoint = client->Connect("MetrixData");
    EXPECT_TRUE(endpoint.ok());
    return endpoint;
  }
  // The next message to the endpoint, which must be a 4.
  std::optional<Done> NextDone(TestClient* client, const TestClient::Endpoint& endpoint) {
    // No message, another type and a payload too short for two numbers all give nullopt. An empty
    // optional never equals a Done, so callers can compare the result directly without testing it
    // first.
    std::optional<ClientMessage> message = client->Next(endpoint.local_id);
    Done done;
    if (!message || message->type != model::kMetrixDone ||
        !message->Read(&done.first, &done.second))
      return std::nullopt;
    return done;
  }
  // Sets the value 7 of TIT kOtherTitId, locking it first (request 1).
  void LockOtherTit(TestClient* client, const TestClient::Endpoint& endpoint) {
    ASSERT_TRUE(SendControl(client, endpoint, 1, kTit, kOtherTitId, 7.0,
                            model::kControlManual | model::kControlLockFirst));
    // Reading the answer here means that the lock is in place on return and that the caller's next
    // NextDone sees its own request. A failed ASSERT leaves just this helper, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(NextDone(client, endpoint), Done(1, 0));
  }
  // Nothing more reaches the endpoint.
  void ExpectNothingMore(TestClient* client, const TestClient::Endpoint& endpoint) {
    // The loop has to turn before the count is taken: an answer still queued as a task would
    // otherwise be missed and the check would pass wrongly.
    RunTurns();
    EXPECT_EQ(client->Waiting(endpoint.local_id), 0u);
  }
  // Ends every open operation of the publisher with end(publisher, id).
  template <class End>
  static void EndOperations(model::ItemPublisher* publisher, End&& end) {
    // The ids are found by probing from 1 to 999, and the loop stops as soon as no operation is
    // open. An operation with an id of 1000 or more would stay open.
    for (uint32_t id = 1; publisher->subscription_count() != 0 && id < 1000; ++id)
      if (publisher->HasSubscription(id)) end(publisher, id);
  }
  bool SendControl(TestClient* client, const TestClient::Endpoint& endpoint, int32_t request,
                   uint8_t kind, int32_t id, double value, uint32_t flags) {
    // The parameter types fix the types of the fields sent: a plain 0 given for flags becomes a
    // uint32_t here, where a direct Send has to spell out uint32_t{0}.
    return client->Send(endpoint.remote_id, model::kMetrixControl, request, kind, id, value, flags);
  }
};

// A manual value acts only once the history has stored it: then it is
// applied, archived and answered as done. One that could not be stored is
// answered as failed and changes nothing.
TEST_F(MetrixDataSessionTest, AManualValueActsAndIsAnsweredOnceItIsStored) {
  struct Case {
    const char* what;
    bool stored;
    int32_t result;
  };
  // The failure comes first, so the stored case also shows that a failed store does not block the
  // next manual value.
  const Case kCases[] = {{"not stored", false, static_cast<int32_t>(base::kResultFail)},
                         {"stored", true, 0}};
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  const tags::Tag* tit = tag(model::TABLE_TIT, kTitId);
  ASSERT_NE(tit, nullptr);
  // Stores now stay unanswered until AnswerStores, which gives the test a moment to look at the
  // tag between the write and its outcome.
  history_.hold_stores = true;
  int32_t request = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const model::TVQ before = tit->current();
    const size_t archived_before = archived(model::TABLE_TIT, kTitId);
    // Taken before request is incremented, so request 1 carries 12.5 and request 2 carries 13.5.
    // The differing values keep the two writes apart.
    const double value = 12.5 + request;
    ASSERT_TRUE(
        SendControl(root.get(), metrix, ++request, kTit, kTitId, value, model::kControlManual));
    // The list of stores grows over both cases, so its size equals the request number: 1 in the
    // first case, 2 in the second.
    ASSERT_TRUE(test_support::RunUntil(
        loop_, [&] { return history_.stores.size() == static_cast<size_t>(request); }));
    // The reference is read again after AnswerStores, so answering must leave the entry in the
    // list.
    const MemoryHistory::ValueWrite& store = history_.stores.back();
    EXPECT_EQ(store.kind, kTit);
    EXPECT_EQ(store.id, static_cast<uint32_t>(kTitId));
    EXPECT_EQ(store.value.value, value);
    EXPECT_EQ(store.value.qualifier, 0x402u);
    ExpectNothingMore(root.get(), metrix);
    // The store is still open here. Nothing may have reached the tag or its archive yet, or a
    // later failure would leave a value behind that the history never took.
    EXPECT_EQ(tit->current().time, before.time);
    EXPECT_EQ(archived(model::TABLE_TIT, kTitId), archived_before);

    history_.AnswerStores(c.stored);
    EXPECT_EQ(NextDone(root.get(), metrix), Done(request, c.result));
    if (c.stored) {
      EXPECT_EQ(tit->current().value, value);
      // The tag takes the time of the stored write and not the moment of the answer, so the live
      // value and the history agree on one timestamp.
      EXPECT_EQ(tit->current().time, store.value.time);
      // The mask tests just the two bits of 0x402, leaving the tag free to carry others, whereas
      // the write to the history had to equal 0x402 exactly.
      EXPECT_EQ(tit->current().qualifier & 0x402u, 0x402u);
      EXPECT_EQ(archived(model::TABLE_TIT, kTitId), archived_before + 1);
    } else {
      EXPECT_EQ(tit->current().time, before.time);
      EXPECT_EQ(archived(model::TABLE_TIT, kTitId), archived_before);
    }
    ExpectNothingMore(root.get(), metrix);
  }
}

// Sends one request of each sort and expects exactly one answer with its own result. The request
// id 9 can be reused because each case reads its answer and finds the queue empty before the next
// one starts.
TEST_F(MetrixDataSessionTest, EveryRequestIsAnsweredOnce) {
  using Request = std::function<bool(TestClient*, int32_t remote_id)>;
  struct Case {
    const char* what;
    Request send;
    int32_t result;
  };
  // Results differ by request even for the same target: the missing row 999 gives
  // kResultInvalidArg for a manual value but kResultFail for an unlock. Unlocking a tag that holds
  // no lock is no error and gives 1.
  const Case kCases[] = {
      {"a command to a TS without CONTROL_ITEM",
       [](TestClient* c, int32_t r) {
         return c->Send(r, model::kMetrixControl, 9, kTs, kTsId, 1.0, uint32_t{0});
       },
       static_cast<int32_t>(base::kResultAccessDenied)},
      {"a command to a kind that is no tag",
       [](TestClient* c, int32_t r) {
         return c->Send(r, model::kMetrixControl, 9, uint8_t{model::TABLE_GROUP}, 1, 1.0,
                        uint32_t{0});
       },
       static_cast<int32_t>(base::kResultFail)},
      {"a manual value for a missing row",
       [](TestClient* c, int32_t r) {
         return c->Send(r, model::kMetrixControl, 9, kTit, 999, 1.0, model::kControlManual);
       },
       static_cast<int32_t>(base::kResultInvalidArg)},
      {"an unlock of an unlocked tag",
       [](TestClient* c, int32_t r) { return c->Send(r, model::kMetrixUnlock, 9, kTit, kTitId); },
       1},
      {"an unlock of a missing row",
       [](TestClient* c, int32_t r) { return c->Send(r, model::kMetrixUnlock, 9, kTit, 999); },
       static_cast<int32_t>(base::kResultFail)},
      {"an unlock of a kind without table",
       [](TestClient* c, int32_t r) { return c->Send(r, model::kMetrixUnlock, 9, uint8_t{40}, 1); },
       static_cast<int32_t>(base::kResultFail)},
      // The message names no device: the root of the tree is refused.
      {"a raw device request",
       [](TestClient* c, int32_t r) {
         base::Pickle data;
         const uint8_t bytes[] = {1, 2, 3};
         // If Append fails, the && skips the send and returns false, so the case stops at its
         // ASSERT and does not wait for an answer.
         return data.Append(bytes, sizeof bytes) &&
                c->Send(r, model::kMetrixDeviceRequest, 9, std::string("{IEC_DEV.1!1}"), 0x304,
                        data);
       },
       static_cast<int32_t>(base::STATUS_DEVICE_ERROR)},
      {"a parameter text",
       [](TestClient* c, int32_t r) {
         // Neither the runs of blanks nor the second a makes the request fail; the whole text gets
         // one answer.
         return c->Send(r, model::kMetrixParams, 9, std::string("set  a=1   b=2 a=3"));
       },
       0},
  };
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  const size_t archived_before = archived(model::TABLE_TIT, kTitId);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.send(root.get(), metrix.remote_id));
    EXPECT_EQ(NextDone(root.get(), metrix), Done(9, c.result));
    ExpectNothingMore(root.get(), metrix);
  }
  EXPECT_EQ(archived(model::TABLE_TIT, kTitId), archived_before);
}

TEST_F(MetrixDataSessionTest, InterrogationAndClockRequestsReachTheirDevice) {
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  // The device finishes these requests by itself, so the answers come without the test ending an
  // operation.
  device()->done_at_once = true;
  base::Pickle data;
  int32_t request = 20;
  for (uint32_t code : {devices::kRequestInterrogation, devices::kRequestClockSync}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixDeviceRequest, request,
                           std::string("{IEC_DEV.1!5}"), static_cast<int32_t>(code), data));
    // The increment happens after the comparison value is formed: ids 20 and 21 are used in the
    // loop, and 22 is left for the text that names no device.
    EXPECT_EQ(NextDone(root.get(), metrix), Done(request++, 0));
    // Calling back() on an empty list is undefined, so the test has to stop here if the request
    // never arrived.
    ASSERT_FALSE(device()->requests.empty());
    EXPECT_EQ(device()->requests.back().code, code);
    // The device gets the part after the exclamation mark as its item: "{IEC_DEV.1!5}" arrives as
    // "5".
    EXPECT_EQ(device()->requests.back().item, "5");
  }
  // A text that names no device still reaches the root, which refuses.
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixDeviceRequest, request, std::string("x"),
                         static_cast<int32_t>(devices::kRequestInterrogation), data));
  EXPECT_EQ(NextDone(root.get(), metrix),
            Done(request, static_cast<int32_t>(base::STATUS_DEVICE_ERROR)));
  ExpectNothingMore(root.get(), metrix);
}

TEST_F(MetrixDataSessionTest, RequestsThatWantNoAnswerGetNone) {
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  // Unlock and parameters with request id 0; a cancel that names nothing.
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixUnlock, 0, kTit, kTitId));
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixParams, 0, std::string("set a=1")));
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixCancel, 77));
  // A command with request id 0 is still answered: it tells the outcome.
  ASSERT_TRUE(SendControl(root.get(), metrix, 0, kTs, kTsId, 1.0, 0));
  // This answered command is sent last and acts as a marker. If the unlock before it were
  // answered, that message, Done(0, 1) for an unlocked tag, would come first and fail the
  // comparison.
  EXPECT_EQ(NextDone(root.get(), metrix), Done(0, static_cast<int32_t>(base::kResultAccessDenied)));
  ExpectNothingMore(root.get(), metrix);
}

// Tells the two good outcomes of an unlock apart: 0 when a lock was released, 1 when there was
// none left to release.
TEST_F(MetrixDataSessionTest, ALockedTagIsUnlockedOnce) {
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  ASSERT_NO_FATAL_FAILURE(LockOtherTit(root.get(), metrix));
  EXPECT_EQ(locked(model::TABLE_TIT, kOtherTitId), 1);
  EXPECT_EQ(tag(model::TABLE_TIT, kOtherTitId)->current().value, 7.0);

  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixUnlock, 2, kTit, kOtherTitId));
  EXPECT_EQ(NextDone(root.get(), metrix), Done(2, 0));
  EXPECT_EQ(locked(model::TABLE_TIT, kOtherTitId), 0);
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixUnlock, 3, kTit, kOtherTitId));
  EXPECT_EQ(NextDone(root.get(), metrix), Done(3, 1));
  ExpectNothingMore(root.get(), metrix);
}

// Requests that come while a manual value waits for its lock wait behind
// it and act in their order; a cancel drops one that waits, unanswered.
TEST_F(MetrixDataSessionTest, RequestsBehindAManualValueWaitForItAndActInOrder) {
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  // These five messages go out without an answer being read in between, so that requests 2 to 4
  // can queue up behind request 1.
  ASSERT_TRUE(SendControl(root.get(), metrix, 1, kTit, kOtherTitId, 7.0,
                          model::kControlManual | model::kControlLockFirst));
  ASSERT_TRUE(SendControl(root.get(), metrix, 2, kTit, kOtherTitId, 8.0, model::kControlManual));
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixCancel, int32_t{2}));
  ASSERT_TRUE(SendControl(root.get(), metrix, 3, kTit, kOtherTitId, 9.0, model::kControlManual));
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixUnlock, 4, kTit, kOtherTitId));

  EXPECT_EQ(NextDone(root.get(), metrix), Done(1, 0));
  // The jump from 1 to 3 shows that the cancelled request got no answer. Request 3 succeeds
  // although request 1 left the tag locked, so the lock does not stop a further manual value from
  // this session.
  EXPECT_EQ(NextDone(root.get(), metrix), Done(3, 0));
  EXPECT_EQ(NextDone(root.get(), metrix), Done(4, 0));
  ExpectNothingMore(root.get(), metrix);
  // Traced through: 7 is set with a lock, 8 is dropped, 9 is set, then the tag is unlocked. The
  // value ends at 9 and the lock at 0.
  EXPECT_EQ(tag(model::TABLE_TIT, kOtherTitId)->current().value, 9.0);
  EXPECT_EQ(locked(model::TABLE_TIT, kOtherTitId), 0);
}

TEST_F(MetrixDataSessionTest, AUserWithoutTheControlRightChangesNothing) {
  auto root = LogIn("root");
  // The lock set by root gives the refused unlock something to leave alone; on an unlocked tag, a
  // refusal and an unlock would look the same afterwards.
  ASSERT_NO_FATAL_FAILURE(LockOtherTit(root.get(), Connect(root.get())));
  const size_t archived_before = archived(model::TABLE_TIT, kTitId);
  // A copy and not a reference, since the tag's current value could change underneath a reference
  // and the later comparison would prove nothing.
  const model::TVQ before = tag(model::TABLE_TIT, kTitId)->current();

  auto operator_client = LogIn("Клиент 1");
  TestClient::Endpoint metrix = Connect(operator_client.get());
  base::Pickle data;
  const int32_t remote = metrix.remote_id;
  // Requests 11 to 15 cover a manual value, one that locks first, a command, an unlock and a
  // device request. All must be refused with the same result, in the order they were sent.
  ASSERT_TRUE(
      SendControl(operator_client.get(), metrix, 11, kTit, kTitId, 50.0, model::kControlManual));
  ASSERT_TRUE(SendControl(operator_client.get(), metrix, 12, kTit, kTitId, 50.0,
                          model::kControlManual | model::kControlLockFirst));
  ASSERT_TRUE(SendControl(operator_client.get(), metrix, 13, kTs, kTsId, 1.0, 0));
  ASSERT_TRUE(operator_client->Send(remote, model::kMetrixUnlock, 14, kTit, kOtherTitId));
  ASSERT_TRUE(
      operator_client->Send(remote, model::kMetrixDeviceRequest, 15, std::string("x"), 1, data));
  for (int32_t request = 11; request <= 15; ++request)
    EXPECT_EQ(NextDone(operator_client.get(), metrix),
              Done(request, static_cast<int32_t>(base::kResultAccessDenied)));
  ExpectNothingMore(operator_client.get(), metrix);
  EXPECT_EQ(archived(model::TABLE_TIT, kTitId), archived_before);
  EXPECT_EQ(tag(model::TABLE_TIT, kTitId)->current().value, before.value);
  // Request 12 asked for a lock before its value, so the refusal has to come before the lock is
  // taken.
  EXPECT_EQ(locked(model::TABLE_TIT, kTitId), 0);
  EXPECT_EQ(locked(model::TABLE_TIT, kOtherTitId), 1);
  // Without an answer wanted, a refused unlock stays silent too.
  ASSERT_TRUE(operator_client->Send(remote, model::kMetrixUnlock, 0, kTit, kOtherTitId));
  ExpectNothingMore(operator_client.get(), metrix);
  EXPECT_EQ(locked(model::TABLE_TIT, kOtherTitId), 1);
}

TEST_F(MetrixDataSessionTest, ACommandIsAnsweredWhenTheDeviceEndsIt) {
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  ASSERT_NE(device(), nullptr);
  const base::StatusCode kTimeout = base::STATUS_COMMAND_TIMEOUT;
  for (base::StatusCode status : {base::StatusCode{0}, kTimeout}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(SendControl(root.get(), metrix, 31, kTs, kCommandTsId, 1.0, 0));
    // The operation must be open at the device before the test ends it: EndOperations returns at
    // once when there is none, and the answer would then never come.
    ASSERT_TRUE(root->WaitUntil([&] { return device()->operations.subscription_count() == 1; }));
    ExpectNothingMore(root.get(), metrix);
    EndOperations(&device()->operations, [status](model::ItemPublisher* publisher, uint32_t id) {
      // The status given here reaches the client unchanged as the result: 0 in the first pass, the
      // timeout code in the second.
      publisher->CompleteSubscription(id, status);
    });
    EXPECT_EQ(NextDone(root.get(), metrix), Done(31, status));
  }
  // Both passes write to the same tag's journal, and a command leaves two entries, one at its
  // start and one with its outcome, which makes four.
  EXPECT_EQ(journal(model::TABLE_TS, kCommandTsId),
            (std::vector<std::string>{"Управление - ", "Управление - Выполнено", "Управление - ",
                                      "Управление - " + base::StatusTextA(kTimeout)}));
  ExpectNothingMore(root.get(), metrix);
}

TEST_F(MetrixDataSessionTest, ACommandInFlightEndsWithItsRequest) {
  enum class End { kCancel, kRelease, kDeviceWithdraws };
  struct Case {
    const char* what;
    End end;
    std::optional<int32_t> answer;  // the 4's result, if one comes
  };
  const Case kCases[] = {
      {"the client cancels it", End::kCancel, std::nullopt},
      {"the client closes the connection", End::kRelease, std::nullopt},
      // Ended without an outcome: the client still learns that it ended.
      {"the device withdraws it", End::kDeviceWithdraws,
       static_cast<int32_t>(base::kResultAbort)},
  };
  auto root = LogIn("root");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh endpoint per case, because the kRelease case closes the one it uses.
    TestClient::Endpoint metrix = Connect(root.get());
    ASSERT_TRUE(SendControl(root.get(), metrix, 41, kTs, kCommandTsId, 1.0, 0));
    model::ItemPublisher& operations = device()->operations;
    ASSERT_TRUE(root->WaitUntil([&] { return operations.subscription_count() == 1; }));
    switch (c.end) {
      case End::kCancel:
        ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixCancel, 41));
        break;
      case End::kRelease:
        ASSERT_TRUE(root->Send(metrix.remote_id, base::kReleaseMessageType));
        break;
      case End::kDeviceWithdraws:
        EndOperations(&operations, [](model::ItemPublisher* publisher, uint32_t id) {
          // Removing the subscription, unlike completing it, carries no status, so the service has
          // to supply the result itself.
          publisher->RemoveSubscription(id);
        });
        break;
    }
    // However the command ends, the device must be left without an open operation; the next case
    // also counts on this when it waits for a count of exactly 1.
    ASSERT_TRUE(root->WaitUntil([&] { return operations.subscription_count() == 0; }));
    if (c.answer) {
      EXPECT_EQ(NextDone(root.get(), metrix), Done(41, *c.answer));
    } else if (c.end == End::kRelease) {
      // The release is answered with a release, which is taken off the queue here so that the
      // check for further messages finds it empty.
      std::optional<ClientMessage> release = root->Next(metrix.local_id);
      ASSERT_TRUE(release);
      EXPECT_EQ(release->type, base::kReleaseMessageType);
    }
    ExpectNothingMore(root.get(), metrix);
    // The journal grows over the cases, but a new command adds its start entry first, so the
    // ending left by the previous case cannot satisfy this check.
    EXPECT_EQ(journal(model::TABLE_TS, kCommandTsId).back(), "Управление - Прервано");
  }
}

TEST_F(MetrixDataSessionTest, UnreadableRequestsAreLoggedAndDropped) {
  struct Case {
    uint8_t type;
    std::function<bool(TestClient*, int32_t)> send;
    const char* line;
  };
  // The expected lines show how far reading got, with defaults for the rest. An unlock cut off
  // after its kind logs pair(0, 0), as half a pair is not kept, while a control lacking just its
  // flags keeps pair(2, 3) and 12.5 and shows 0.
  const Case kCases[] = {
      {model::kMetrixCancel,
       [](TestClient* c, int32_t r) { return c->Send(r, model::kMetrixCancel); },
       "type=3 [Tuple1(0)]"},
      {model::kMetrixUnlock,
       [](TestClient* c, int32_t r) { return c->Send(r, model::kMetrixUnlock, 7, kTit); },
       "type=21 [Tuple2(7, pair(0, 0))]"},
      {model::kMetrixDeviceRequest,
       [](TestClient* c, int32_t r) {
         return c->Send(r, model::kMetrixDeviceRequest, 7, std::string("x"), -2);
       },
       "type=27 [Tuple4(7, \"x\", -2, Pickle(0))]"},
      {model::kMetrixControl,
       [](TestClient* c, int32_t r) { return c->Send(r, model::kMetrixControl, 7, kTit, 3, 12.5); },
       "type=32 [Tuple4(7, pair(2, 3), 12.500000, 0)]"},
      {model::kMetrixParams,
       [](TestClient* c, int32_t r) { return c->Send(r, model::kMetrixParams, 7); },
       "type=35 [Tuple2(7, \"\")]"},
  };
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  const size_t archived_before = archived(model::TABLE_TIT, kTitId);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // Cleared for each case, so that a line logged earlier cannot satisfy the search.
    main_log_.Clear();
    ASSERT_TRUE(c.send(root.get(), metrix.remote_id));
    const std::string line =
        "routing_id=" + std::to_string(metrix.remote_id) + ", " + c.line;
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return main_log_.Has(line); }))
        << (main_log_.lines().empty() ? "" : main_log_.lines().back());
    // No answer comes even where the request id 7 could still be read.
    ExpectNothingMore(root.get(), metrix);
  }
  EXPECT_EQ(archived(model::TABLE_TIT, kTitId), archived_before);
}

class MetrixDataSessionBeforeStartTest : public MetrixDataSessionTest {
 protected:
  // Set in the constructor because gtest calls SetUp after it; a change in the test body would
  // come too late for the setup.
  MetrixDataSessionBeforeStartTest() { start_real_time_ = false; }
};

TEST_F(MetrixDataSessionBeforeStartTest, CommandsAreRefusedUntilTheTagsRun) {
  auto root = LogIn("root");
  TestClient::Endpoint metrix = Connect(root.get());
  base::Pickle data;
  ASSERT_TRUE(SendControl(root.get(), metrix, 1, kTit, kTitId, 1.0, model::kControlManual));
  ASSERT_TRUE(SendControl(root.get(), metrix, 2, kTs, kTsId, 1.0, 0));
  ASSERT_TRUE(root->Send(metrix.remote_id, model::kMetrixUnlock, 3, kTit, kTitId));
  ASSERT_TRUE(
      root->Send(metrix.remote_id, model::kMetrixDeviceRequest, 4, std::string("x"), 1, data));
  // Readiness is checked before anything about the request itself: the command to kTsId gives
  // kResultAccessDenied once the tags run, and the unlock gives 1, but here both get kNotReady.
  for (int32_t request = 1; request <= 4; ++request)
    EXPECT_EQ(NextDone(root.get(), metrix), Done(request, static_cast<int32_t>(kNotReady)));
  ExpectNothingMore(root.get(), metrix);
}

}  // namespace
}  // namespace server::test
