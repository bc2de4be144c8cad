// The "TimedData" service over a user session's routing as it wires stubs
// (route map, stub host, a connection that keeps what is sent), with test
// items opened through a test MetrixData, and the monotonic clock moved by
// hand so that the 100 ms coalescing is checked at exact moments.
#include "server/app/realtime/timed_data_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/ipc/session.h"
#include "common/base/ipc/session_channel.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/tvq_wire.h"
#include "gtest/gtest.h"
#include "testing/comm_test_support.h"
#include "testing/item_test_support.h"
#include "testing/log_recorder.h"

namespace server {
namespace {

using model::TVQ;

constexpr int32_t kClientId = 5;
// 2026-01-01 00:00:00 UTC.
constexpr base::FileTime kBase = 134116992000000000ULL;
constexpr base::FileTime kSecond = base::kFileTimePerSecond;

TVQ Value(double value, base::FileTime time, uint32_t qualifier = 0) {
  return TVQ{value, qualifier, time, time + 1};
}

// Keeps every message sent, whole.
class KeepingConnection : public base::IpcConnection {
 public:
  bool IsConnected() const override { return true; }
  int Send(const base::Pickle& message) override {
    sent.emplace_back(message.data(), message.data() + message.size());
    return 0;
  }
  bool IsCongested() const override { return congested; }
  std::vector<std::vector<uint8_t>> sent;
  bool congested = false;
};

// One message to the client, read back.
struct Sent {
  uint8_t type = 0;
  int32_t routing_id = 0;
  std::vector<uint8_t> bytes;

  base::Pickle View() const {
    return base::Pickle(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The record of a 46, checking its tag and length.
  std::optional<TVQ> Current() const {
    base::Pickle view = View();
    base::PickleReader reader(view);
    uint8_t tag = 0;
    base::Pickle block;
    TVQ tvq;
    if (type != model::kTimedDataCurrent || !base::ReadParam(&reader, &tag) ||
        !base::ReadParam(&reader, &block) || tag != model::kTimedDataValueState ||
        block.size() != base::ParamTraits<TVQ>::kMinSize || reader.remaining() != 0 ||
        !model::ReadTimedDataCurrent(block, &tvq))
      return std::nullopt;
    return tvq;
  }
  // The mark and records of a 44.
  bool History(base::FileTime* mark, std::vector<TVQ>* values) const {
    base::Pickle view = View();
    base::PickleReader reader(view);
    uint64_t read_mark = 0;
    return type == model::kTimedDataHistory && base::ReadParam(&reader, &read_mark) &&
           base::ReadParam(&reader, values) && reader.remaining() == 0 && (*mark = read_mark, true);
  }
  // The records of a 45.
  std::optional<std::vector<TVQ>> Late() const {
    base::Pickle view = View();
    base::PickleReader reader(view);
    std::vector<TVQ> values;
    if (type != model::kTimedDataLate || !base::ReadParam(&reader, &values) ||
        reader.remaining() != 0)
      return std::nullopt;
    return values;
  }
};

// The times of history entries, in seconds after kBase.
std::vector<base::FileTime> Seconds(std::initializer_list<int> seconds) {
  std::vector<base::FileTime> times;
  for (int s : seconds) times.push_back(kBase + s * kSecond);
  return times;
}

// History entries of value s at kBase + s seconds, as if loaded.
void AddHistory(model::TestItem* item, std::initializer_list<int> seconds) {
  for (base::FileTime time : Seconds(seconds))
    item->history_for_testing()[time] = Value(static_cast<double>((time - kBase) / kSecond), time);
}

std::vector<base::FileTime> Times(const std::vector<TVQ>& values) {
  std::vector<base::FileTime> times;
  for (const TVQ& tvq : values) times.push_back(tvq.time);
  return times;
}

class TimedDataSessionTest : public ::testing::Test {
 protected:
  // What a user session does for a connect: the handler made, registered,
  // owned by the host, told the client's id, started. Null when the
  // argument did not resolve.
  TimedDataSession* Connect(const std::string& argument) {
    std::unique_ptr<base::Stub> stub =
        CreateTimedDataSession(context_.get(), &data_, argument, log_);
    if (!stub) return nullptr;
    auto* session = static_cast<TimedDataSession*>(stub.get());
    session->set_connection(&connection_);
    session->set_route_map(&routes_);
    session->set_local_id(routes_.Add(session));
    host_->Add(std::move(stub));
    session->set_remote_id(kClientId);
    session->Start();
    return session;
  }

  // A message from the client to the session, routed as a user session
  // routes it.
  template <class... Args>
  void Send(const TimedDataSession* session, uint8_t type, const Args&... args) {
    base::Pickle message;
    ASSERT_TRUE(message.WriteHeader(session->local_id(), type));
    ASSERT_TRUE(base::WriteParams(&message, args...));
    base::IpcListener* listener = routes_.Find(message.routing_id());
    ASSERT_NE(listener, nullptr);
    listener->OnMessageReceived(message);
  }
  void SendRaw(const TimedDataSession* session, uint8_t type, const std::vector<uint8_t>& bytes) {
    base::Pickle message;
    ASSERT_TRUE(message.WriteHeader(session->local_id(), type));
    ASSERT_TRUE(bytes.empty() || message.Append(bytes.data(), static_cast<uint32_t>(bytes.size())));
    routes_.Find(message.routing_id())->OnMessageReceived(message);
  }

  // The messages sent since the last call.
  std::vector<Sent> Take() {
    std::vector<Sent> result;
    for (std::vector<uint8_t>& bytes : connection_.sent) {
      Sent sent;
      base::Pickle view(bytes.data(), static_cast<uint32_t>(bytes.size()));
      sent.type = view.type();
      sent.routing_id = view.routing_id();
      sent.bytes = std::move(bytes);
      result.push_back(std::move(sent));
    }
    connection_.sent.clear();
    return result;
  }
  // The types of the messages sent since the last call.
  std::vector<uint8_t> TakeTypes() {
    std::vector<uint8_t> types;
    for (const Sent& sent : Take()) types.push_back(sent.type);
    return types;
  }
  // Moves the clock and lets due timers fire.
  void Advance(int64_t ms) {
    model::FakeClock::Advance(ms);
    loop_.DoWork();
  }

  // A value committed in a pass of the loop, and the end of that pass, at
  // which the sessions send what changed.
  void Emit(model::TestItem* item, const TVQ& tvq) {
    item->Emit(tvq);
    loop_.DoWork();
  }

  // A value sent at once, then the same value with a later time 20 ms on,
  // which waits for the tick; what was sent is taken.
  void EmitWaiting(model::TestItem* item, double value, base::FileTime first,
                   base::FileTime second) {
    Emit(item, Value(value, first));
    Advance(20);
    Emit(item, Value(value, second));
    Take();
  }

  // A session on TIT.1, whose item loads at once and holds a current value
  // at 50 s and history at 10, 20 and 30 s; what was sent is taken.
  TimedDataSession* ConnectToLoadedItem() {
    data_.OpenItem("TIT.1");
    model::TestItem* item = Item("TIT.1");
    item->complete_on_load = true;
    Emit(item, Value(5, kBase + 50 * kSecond));
    AddHistory(item, {10, 20, 30});
    TimedDataSession* session = Connect("TIT.1");
    Take();
    return session;
  }

  model::TestItem* Item(const char* name) {
    model::TestItem* item = data_.Get(name);
    EXPECT_NE(item, nullptr) << name;
    return item;
  }

  // The clock first: the loop's timers read it from their start.
  model::FakeClock clock_;
  base::MessagePumpLoop loop_;
  test_support::MainLogRecorder main_log_;
  test_support::LogRecorder log_;
  model::TestMetrixData data_{{"TIT.1", "TIT.2"}};
  KeepingConnection connection_;
  base::RouteMap routes_;
  // Outlives the sessions, which go with the host.
  std::unique_ptr<TimedDataContext> context_ = std::make_unique<TimedDataContext>(nullptr, &log_);
  std::unique_ptr<base::StubHost> host_ =
      std::make_unique<base::StubHost>("StubHost", &connection_, &routes_, &log_);
};

TEST_F(TimedDataSessionTest, ValueRecordsHaveTheirExactLayout) {
  struct Case {
    const char* name;
    TVQ tvq;
    const char* hex;
  };
  const Case kCases[] = {
      {"value", {1.5, 0x402, 0x0102030405060708, 0x1112131415161718},
       "08 07 06 05 04 03 02 01 00 00 00 00 00 00 F8 3F 02 04 00 00 18 17 16 15 14 13 12 11"},
      {"no value", {},
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 10 38 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Pickle pickle;
    ASSERT_TRUE(base::WriteParam(&pickle, c.tvq));
    EXPECT_EQ(base::HexDump(pickle.data(), pickle.size()), c.hex);

    // Read back from behind a header; one byte short reads nothing.
    base::Pickle message;
    ASSERT_TRUE(message.WriteHeader(0, 0) && message.Append(pickle.data(), pickle.size()));
    base::PickleReader reader(message);
    TVQ read;
    ASSERT_TRUE(base::ReadParam(&reader, &read));
    EXPECT_EQ(std::memcmp(&read.value, &c.tvq.value, sizeof read.value), 0);
    EXPECT_EQ(read.qualifier, c.tvq.qualifier);
    EXPECT_EQ(read.time, c.tvq.time);
    EXPECT_EQ(read.collection_time, c.tvq.collection_time);
    base::Pickle short_message(message.data(), message.size() - 1);
    base::PickleReader short_reader(short_message);
    EXPECT_FALSE(base::ReadParam(&short_reader, &read));
    EXPECT_EQ(short_reader.offset(), base::Pickle::kHeaderSize);
  }
}

TEST_F(TimedDataSessionTest, StartSendsTheCurrentValueAtOnce) {
  // An item with a value: its record, exactly, to the client's routing id.
  const TVQ tvq{1.5, 0x402, kBase + 7 * kSecond, kBase + 8 * kSecond};
  data_.OpenItem("TIT.1");  // opened, kept by the cache meanwhile
  Emit(Item("TIT.1"), tvq);
  TimedDataSession* session = Connect("TIT.1");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->local_id(), 0);
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  uint8_t expected[model::kTimedDataCurrentSize];
  model::StoreTimedDataCurrent(expected, kClientId, tvq);
  EXPECT_EQ(base::HexDump(sent[0].bytes.data(), sent[0].bytes.size()),
            base::HexDump(expected, sizeof expected));
  EXPECT_EQ(sent[0].bytes.size(), 5u + 1 + 4 + 28);
  const std::string created = "[StubHost] Created: remote_id=5, routing_id=0, current=[TVQ2(" +
                              base::FormatFileTime(tvq.time) + ", 1.500000, 1026, " +
                              base::FormatFileTime(tvq.collection_time) + ")], change_time=[" +
                              base::FormatFileTime(tvq.time) + "]";
  EXPECT_EQ(log_.Count(created), 1) << log_.lines().back();

  // A new item without a value: the empty record; no history unasked.
  TimedDataSession* fresh = Connect("TIT.2");
  ASSERT_NE(fresh, nullptr);
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  std::optional<TVQ> empty = sent[0].Current();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(model::IsNoValue(empty->value));
  EXPECT_EQ(empty->time, 0u);
  for (int i = 0; i < 5; ++i) Advance(100);
  EXPECT_TRUE(Take().empty());
}

TEST_F(TimedDataSessionTest, ChangesOfTheTimeAloneWaitForTheTick) {
  TimedDataSession* session = Connect("TIT.1");
  ASSERT_NE(session, nullptr);
  model::TestItem* item = Item("TIT.1");
  Take();

  // Long after the last send a new time goes at once.
  Advance(150);  // the tick fired here, with nothing waiting
  EXPECT_TRUE(Take().empty());
  Emit(item, Value(10, kBase + 1 * kSecond));
  EXPECT_EQ(TakeTypes(), std::vector<uint8_t>{model::kTimedDataCurrent});

  // 30 ms later the same value and qualifier with a new time waits for the
  // next tick (100 ms after the last one), which sends the newest record.
  Advance(30);
  Emit(item, Value(10, kBase + 2 * kSecond));
  EXPECT_TRUE(session->pending());
  Emit(item, Value(10, kBase + 3 * kSecond));
  EXPECT_TRUE(Take().empty());
  Advance(69);
  EXPECT_TRUE(Take().empty());
  Advance(1);
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].Current());
  EXPECT_EQ(sent[0].Current()->time, kBase + 3 * kSecond);
  EXPECT_FALSE(session->pending());
  Advance(100);
  EXPECT_TRUE(Take().empty());

  // A changed value, or qualifier, goes at once, also 30 ms after a send,
  // and takes what waited with it.
  Advance(30);
  Emit(item, Value(11, kBase + 4 * kSecond));
  Advance(30);
  Emit(item, Value(11, kBase + 5 * kSecond));
  EXPECT_TRUE(session->pending());
  Advance(30);
  Emit(item, Value(12, kBase + 6 * kSecond));
  EXPECT_FALSE(session->pending());
  Advance(30);  // the tick passes with nothing waiting
  Emit(item, Value(12, kBase + 7 * kSecond, model::QUALITY_BAD));
  sent = Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Current()->value, 11);
  EXPECT_EQ(sent[1].Current()->value, 12);
  EXPECT_EQ(sent[2].Current()->qualifier, model::QUALITY_BAD);
  Advance(100);
  EXPECT_TRUE(Take().empty());

  // A NaN source does not count as changed every time.
  Advance(200);
  Emit(item, Value(std::nan(""), kBase + 7 * kSecond));
  Advance(10);
  Emit(item, Value(std::nan(""), kBase + 8 * kSecond));
  EXPECT_EQ(TakeTypes(), std::vector<uint8_t>{model::kTimedDataCurrent});
  EXPECT_TRUE(session->pending());
}

TEST_F(TimedDataSessionTest, ChangesOfOnePassGoAtItsEndTheLatestOnce) {
  TimedDataSession* one = Connect("TIT.1");
  TimedDataSession* two = Connect("TIT.1");
  TimedDataSession* other = Connect("TIT.2");
  ASSERT_TRUE(one && two && other);
  Take();
  Advance(150);
  model::TestItem* item = Item("TIT.1");
  item->Emit(Value(1, kBase + 1 * kSecond));
  item->Emit(Value(2, kBase + 2 * kSecond));
  Item("TIT.2")->Emit(Value(7, kBase + 2 * kSecond));
  item->Emit(Value(3, kBase + 3 * kSecond));
  EXPECT_TRUE(Take().empty());
  loop_.DoWork();
  // Each session once, with its item's latest value.
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<double> values;
  for (const Sent& message : sent) {
    ASSERT_TRUE(message.Current());
    values.push_back(message.Current()->value);
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<double>{3, 3, 7}));
  EXPECT_FALSE(one->pending() || two->pending() || other->pending());
  // Values 1 and 2 of both sessions of TIT.1 never went out.
  EXPECT_EQ(context_->superseded(), 4u);

  // A session released in the pass of a change sends nothing, and the
  // others are not held up by it.
  item->Emit(Value(4, kBase + 4 * kSecond));
  SendRaw(one, base::kReleaseMessageType, {});
  loop_.DoWork();
  sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, base::kReleaseMessageType);
  ASSERT_TRUE(sent[1].Current());
  EXPECT_EQ(sent[1].Current()->value, 4);

  // A history answer in the same pass comes after the value that changed
  // before it.
  item->complete_on_load = true;
  item->Emit(Value(5, kBase + 5 * kSecond));
  Send(two, model::kTimedDataUpdate, uint64_t{kBase});
  EXPECT_EQ(TakeTypes(),
            (std::vector<uint8_t>{model::kTimedDataCurrent, model::kTimedDataHistory}));
  loop_.DoWork();
  EXPECT_TRUE(Take().empty());
}

TEST_F(TimedDataSessionTest, WhileTheClientIsBehindOnlyTheLatestValueOfEachItemWaits) {
  TimedDataSession* one = Connect("TIT.1");
  TimedDataSession* two = Connect("TIT.2");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  Take();
  connection_.congested = true;
  // Changes of value wait too, each superseding the one before; the ticks
  // pass while the client stays behind.
  for (int i = 0; i < 5; ++i) {
    Emit(Item("TIT.1"), Value(20 + i, kBase + (i + 1) * kSecond));
    Emit(Item("TIT.2"), Value(40 + i, kBase + (i + 1) * kSecond));
    Advance(100);
  }
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(one->pending());
  Emit(Item("TIT.1"), Value(30, kBase + 6 * kSecond));
  EXPECT_TRUE(Take().empty());

  // Caught up: the next tick sends each item's latest value once.
  connection_.congested = false;
  Advance(100);
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[0].Current() && sent[1].Current());
  std::vector<double> values = {sent[0].Current()->value, sent[1].Current()->value};
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<double>{30, 44}));
  EXPECT_FALSE(one->pending());
  EXPECT_FALSE(two->pending());
  // Six changes of TIT.1 and five of TIT.2, one value each sent.
  EXPECT_EQ(context_->superseded(), 5u + 4u);
  Advance(200);
  EXPECT_TRUE(Take().empty());
  // And changes go at once again.
  Emit(Item("TIT.2"), Value(50, kBase + 7 * kSecond));
  EXPECT_EQ(TakeTypes(), std::vector<uint8_t>{model::kTimedDataCurrent});
}

// Every change of an item either reaches the client or is counted as
// superseded by a later value, and the count is logged when the context
// ends; a client that keeps up gets every change.
TEST_F(TimedDataSessionTest, EveryChangeIsSentOrCountedAsSuperseded) {
  struct Case {
    const char* name;
    // Changes i with i % 10 below this arrive while the client is behind.
    int behind_of_ten;
  };
  const Case kCases[] = {{"keeps up", 0}, {"behind now and then", 6}, {"always behind", 10}};
  constexpr int kChanges = 40;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    host_ = std::make_unique<base::StubHost>("StubHost", &connection_, &routes_, &log_);
    context_ = std::make_unique<TimedDataContext>(nullptr, &log_);
    ASSERT_NE(Connect("TIT.1"), nullptr);
    Take();
    for (int i = 0; i < kChanges; ++i) {
      connection_.congested = i % 10 < c.behind_of_ten;
      Emit(Item("TIT.1"), Value(100 + i, kBase + (i + 1) * kSecond));
      Advance(30);
    }
    connection_.congested = false;
    Advance(100);
    // Values in the order they changed, none twice, the last one among them.
    std::vector<double> values;
    for (const Sent& sent : Take()) {
      ASSERT_TRUE(sent.Current());
      values.push_back(sent.Current()->value);
    }
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
    EXPECT_EQ(values.back(), 100 + kChanges - 1);
    const uint64_t superseded = context_->superseded();
    EXPECT_EQ(values.size() + superseded, static_cast<size_t>(kChanges));
    if (c.behind_of_ten == 0) {
      EXPECT_EQ(superseded, 0u);
    }
    if (c.behind_of_ten == 10) {
      EXPECT_EQ(values.size(), 1u);
    }

    host_.reset();
    context_.reset();
    const std::string line = std::to_string(superseded) +
                             " values superseded by later ones before they were sent";
    EXPECT_EQ(log_.Count(line), superseded == 0 ? 0 : 1);
  }
}

TEST_F(TimedDataSessionTest, HistoryIsAnsweredFromTheFromTimeDownToWhatWasSent) {
  TimedDataSession* session = ConnectToLoadedItem();
  ASSERT_NE(session, nullptr);
  model::TestItem* item = Item("TIT.1");

  // Before all history: the mark is where the history is complete from, and
  // every entry comes (the current one entered it with the first request).
  const base::FileTime from = kBase + 5 * kSecond;
  Send(session, model::kTimedDataUpdate, uint64_t{from});
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  base::FileTime mark = 0;
  std::vector<TVQ> values;
  ASSERT_TRUE(sent[0].History(&mark, &values));
  EXPECT_EQ(sent[0].routing_id, kClientId);
  EXPECT_EQ(mark, from);
  EXPECT_EQ(mark, item->history_complete_from());
  EXPECT_EQ(Times(values), Seconds({10, 20, 30, 50}));
  EXPECT_EQ(values[0].value, 10);
  EXPECT_EQ(log_.Count("Update from=" + base::FormatFileTime(from)), 1);
  EXPECT_EQ(log_.Count("Ready from={" + base::FormatFileTime(from) + "} value_count=4"), 1);

  // The same time again: nothing.
  Send(session, model::kTimedDataUpdate, uint64_t{from});
  EXPECT_TRUE(Take().empty());

  // Earlier, once the item has loaded further back: only what is older
  // than the previous mark.
  AddHistory(item, {1, 3});
  const base::FileTime earlier = kBase + 500 * base::kFileTimePerMillisecond;
  Send(session, model::kTimedDataUpdate, uint64_t{earlier});
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].History(&mark, &values));
  EXPECT_EQ(mark, earlier);
  EXPECT_EQ(Times(values), Seconds({1, 3}));
}

// A client whose from-time moves on (a graph scrolling) has what it keeps:
// nothing is sent, and the item lets go of what lies before the value in
// force at the new time. Asked for none, the item keeps none; a request
// after that gets all it asks for again.
TEST_F(TimedDataSessionTest, AFromTimeMovedOnLetsTheItemGoAndNoneLetsItAllGo) {
  TimedDataSession* session = ConnectToLoadedItem();
  ASSERT_NE(session, nullptr);
  model::TestItem* item = Item("TIT.1");
  Send(session, model::kTimedDataUpdate, uint64_t{kBase + 5 * kSecond});
  Take();

  struct Step {
    const char* what;
    base::FileTime from;
    std::vector<base::FileTime> kept;
    std::vector<base::FileTime> sent;  // the records of a 44; none: no 44
    base::FileTime mark;
    int update_lines;  // "Update from=" lines so far
  };
  const Step kSteps[] = {
      {"moved on", kBase + 25 * kSecond, Seconds({20, 30, 50}), {}, 0, 1},
      {"moved on again", kBase + 35 * kSecond, Seconds({30, 50}), {}, 0, 1},
      {"none", model::kNever, {}, {}, 0, 2},
      // Only the current value is left to the item; what it loads comes
      // later, and an answer holds what the client lacks: all of it.
      {"asked again", kBase + 25 * kSecond, Seconds({50}), Seconds({50}), kBase + 25 * kSecond,
       3},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    Send(session, model::kTimedDataUpdate, uint64_t{step.from});
    EXPECT_EQ(item->history_from(), step.from);
    std::vector<base::FileTime> kept;
    for (const auto& [time, tvq] : item->history()) kept.push_back(time);
    EXPECT_EQ(kept, step.kept);
    std::vector<Sent> sent = Take();
    if (step.sent.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      base::FileTime mark = 0;
      std::vector<TVQ> values;
      ASSERT_TRUE(sent[0].History(&mark, &values));
      EXPECT_EQ(mark, step.mark);
      EXPECT_EQ(Times(values), step.sent);
    }
    EXPECT_EQ(log_.Count("Update from="), step.update_lines);
  }
  EXPECT_EQ(log_.Count("Update from=Current"), 1);
}

// A session that asked for history goes while another only shows the
// value: the item keeps no history from then on.
TEST_F(TimedDataSessionTest, ThePlainSessionLeftKeepsTheItemFromRecording) {
  TimedDataSession* plain = Connect("TIT.1");
  TimedDataSession* asking = Connect("TIT.1");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(asking, nullptr);
  model::TestItem* item = Item("TIT.1");
  item->complete_on_load = true;
  Send(asking, model::kTimedDataUpdate, uint64_t{kBase});
  for (int s = 1; s <= 5; ++s) Emit(item, Value(s, kBase + s * kSecond));
  EXPECT_EQ(item->history().size(), 5u);

  SendRaw(asking, base::kReleaseMessageType, {});
  EXPECT_EQ(item->history_from(), model::kNever);
  EXPECT_TRUE(item->history().empty());
  for (int s = 6; s <= 10; ++s) Emit(item, Value(s, kBase + s * kSecond));
  EXPECT_TRUE(item->history().empty());
  EXPECT_EQ(item->link_count(), 1u);
}

TEST_F(TimedDataSessionTest, AFromTimeBetweenEntriesStartsWithTheValueInForce) {
  data_.OpenItem("TIT.1");
  model::TestItem* item = Item("TIT.1");
  item->complete_on_load = true;
  AddHistory(item, {10, 20, 30});
  TimedDataSession* session = Connect("TIT.1");
  ASSERT_NE(session, nullptr);
  Take();

  Send(session, model::kTimedDataUpdate, uint64_t{kBase + 15 * kSecond});
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  base::FileTime mark = 0;
  std::vector<TVQ> values;
  ASSERT_TRUE(sent[0].History(&mark, &values));
  EXPECT_EQ(mark, kBase + 10 * kSecond);
  EXPECT_EQ(Times(values), Seconds({10, 20, 30}));
  EXPECT_EQ(log_.Count("Ready from={" + base::FormatFileTime(kBase + 10 * kSecond) +
                       "} value_count=3"),
            1);
}

TEST_F(TimedDataSessionTest, FromZeroAsksForTheWholeHistoryWhichComesWhenLoaded) {
  TimedDataSession* session = Connect("TIT.1");
  ASSERT_NE(session, nullptr);
  model::TestItem* item = Item("TIT.1");
  EmitWaiting(item, 1, kBase + 1 * kSecond, kBase + 2 * kSecond);

  // Not loaded yet: nothing, until the item says its history is there.
  Send(session, model::kTimedDataUpdate, uint64_t{0});
  EXPECT_EQ(log_.Count("[StubHost] Update from=none"), 1);
  EXPECT_EQ(item->history_from(), 0u);
  EXPECT_EQ(item->load_count, 1);
  EXPECT_TRUE(Take().empty());

  item->SetHistoryCompleteFrom(0);
  item->NotifyHistoryReset();
  // The waiting value goes first.
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[0].Current());
  EXPECT_EQ(sent[0].Current()->time, kBase + 2 * kSecond);
  base::FileTime mark = 1;
  std::vector<TVQ> values;
  ASSERT_TRUE(sent[1].History(&mark, &values));
  EXPECT_EQ(mark, 0u);
  EXPECT_EQ(Times(values), Seconds({2}));
}

TEST_F(TimedDataSessionTest, LateValuesGoOutOnlyAfterAnUpdate) {
  TimedDataSession* session = Connect("TIT.1");
  ASSERT_NE(session, nullptr);
  model::TestItem* item = Item("TIT.1");
  item->complete_on_load = true;
  Emit(item, Value(1, kBase + 100 * kSecond));
  Take();
  const TVQ late[] = {Value(2, kBase + 10 * kSecond), Value(3, kBase + 20 * kSecond)};

  item->EmitLate(late);
  EXPECT_TRUE(Take().empty());

  Send(session, model::kTimedDataUpdate, uint64_t{kBase + 15 * kSecond});
  Take();
  Advance(20);
  Emit(item, Value(1, kBase + 101 * kSecond));  // waits for the tick
  item->EmitLate(late);
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[0].Current());
  EXPECT_EQ(sent[0].Current()->time, kBase + 101 * kSecond);
  std::optional<std::vector<TVQ>> values = sent[1].Late();
  ASSERT_TRUE(values);
  // The item passes on only what is not older than the from-time.
  EXPECT_EQ(Times(*values), Seconds({20}));
  EXPECT_EQ((*values)[0].value, 3);
}

TEST_F(TimedDataSessionTest, AClosedSourceIsReportedAndLeavesTheEmptyValue) {
  TimedDataSession* session = Connect("TIT.1");
  ASSERT_NE(session, nullptr);
  model::TestItem* item = Item("TIT.1");
  item->complete_on_load = true;
  EmitWaiting(item, 1, kBase + 1 * kSecond, kBase + 2 * kSecond);

  item->Close();
  EXPECT_EQ(data_.deleted, std::vector<std::string>{"deleted TIT.1"});
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, model::kTimedDataClosed);
  EXPECT_EQ(sent[0].bytes.size(), 5u);
  EXPECT_EQ(session->link().source(), nullptr);
  // The value that waited will not go out.
  EXPECT_EQ(context_->superseded(), 1u);

  // What waited goes out empty; history has nothing to give.
  Advance(100);
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].Current());
  EXPECT_TRUE(model::IsNoValue(sent[0].Current()->value));
  Send(session, model::kTimedDataUpdate, uint64_t{0});
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(host_->size(), 1u);
}

TEST_F(TimedDataSessionTest, UnreadableAndUnknownMessagesAreDropped) {
  TimedDataSession* session = Connect("TIT.1");
  ASSERT_NE(session, nullptr);
  Item("TIT.1")->complete_on_load = true;
  Take();

  SendRaw(session, model::kTimedDataUpdate, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(main_log_.Count("routing_id=0, type=43 [Tuple1("), 1);
  EXPECT_EQ(log_.Count("Update from="), 0);
  SendRaw(session, 99, {});
  SendRaw(session, 46, {});
  EXPECT_TRUE(Take().empty());

  // The connection stays.
  Send(session, model::kTimedDataUpdate, uint64_t{kBase});
  EXPECT_EQ(TakeTypes(), std::vector<uint8_t>{model::kTimedDataHistory});
}

TEST_F(TimedDataSessionTest, AReleaseDeletesTheSessionAndLeavesTheItem) {
  TimedDataSession* first = Connect("TIT.1");
  TimedDataSession* second = Connect("TIT.1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Item("TIT.1")->link_count(), 2u);
  Take();
  // Both wait for the tick when the first goes.
  EmitWaiting(Item("TIT.1"), 3, kBase, kBase + kSecond);
  ASSERT_TRUE(first->pending());
  ASSERT_TRUE(second->pending());

  SendRaw(first, base::kReleaseMessageType, {});
  EXPECT_EQ(host_->size(), 1u);
  EXPECT_EQ(Item("TIT.1")->link_count(), 1u);
  EXPECT_EQ(log_.Count("[StubHost] Deleted"), 1);
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, base::kReleaseMessageType);
  EXPECT_EQ(sent[0].routing_id, kClientId);

  // The tick sends only the other's value, and the other still hears its
  // item.
  Advance(100);
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].Current());
  EXPECT_EQ(sent[0].Current()->time, kBase + kSecond);
  EXPECT_FALSE(second->pending());
  Emit(Item("TIT.1"), Value(4, kBase + 2 * kSecond));
  Advance(100);
  EXPECT_EQ(TakeTypes(), std::vector<uint8_t>{model::kTimedDataCurrent});
  host_.reset();
  EXPECT_TRUE(context_->empty());
}

TEST_F(TimedDataSessionTest, ArgumentsThatDoNotResolveMakeNoSession) {
  struct Case {
    const char* argument;
    const char* line;  // null: a session is made
  };
  const Case kCases[] = {
      {"TIT.9", "Error on connect TIMED_DATA - Bad path"},
      {"TIT.1 +", "Error on connect TIMED_DATA - "},
      {"TIT.1+1", nullptr},
      {"TIT.1", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    log_.Clear();
    TimedDataSession* session = Connect(c.argument);
    if (c.line) {
      EXPECT_EQ(session, nullptr);
      EXPECT_EQ(log_.Count(c.line), 1);
    } else {
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->link().name(), c.argument);
      EXPECT_NE(session->link().source(), nullptr);
    }
  }
}

// A user session's values go to its connection when its walk ends, not at
// the end of the pass after every other user session's walk: the
// workstation starts on them while the server goes on.
TEST(TimedDataContextOverSessionTest, TheWalksValuesAreWrittenBeforeThePassEnds) {
  model::FakeClock clock;
  base::MessagePumpLoop loop;
  test_support::LogRecorder log;
  model::TestMetrixData data{{"TIT.1"}};
  // A logged-in session over a stream that keeps every write.
  std::vector<std::vector<uint8_t>> writes;
  auto stream = std::make_unique<base::test::ScriptedStream>(false, &writes);
  base::test::ScriptedStream* peer = stream.get();
  auto session = std::make_unique<base::Session>();
  session->SetTransport(std::move(stream));
  session->set_user_name("operator");
  ASSERT_EQ(session->Open(), base::net::OK);
  loop.DoWork();
  uint8_t response[base::kControlPacketBufferSize];
  const uint32_t size =
      base::EncodeCreateResponse(response, sizeof response, base::net::OK, base::Guid(), 7, 1);
  peer->Feed(std::vector<uint8_t>(response, response + size));
  ASSERT_EQ(session->state(), base::Session::kEstablished);
  base::SessionChannel channel(std::move(session));
  base::RouteMap routes;
  TimedDataContext context(&channel);
  base::StubHost host("StubHost", &channel, &routes, &log);
  std::unique_ptr<base::Stub> stub = CreateTimedDataSession(&context, &data, "TIT.1", log);
  ASSERT_NE(stub, nullptr);
  base::Stub* handler = stub.get();
  handler->set_connection(&channel);
  handler->set_route_map(&routes);
  handler->set_local_id(routes.Add(handler));
  host.Add(std::move(stub));
  handler->set_remote_id(kClientId);
  handler->Start();
  loop.DoWork();
  writes.clear();

  data.Get("TIT.1")->Emit(Value(12, kBase));
  loop.DoWork();
  // One data packet of message 46 in one write, within the pass.
  constexpr uint32_t kMessageSize = model::kTimedDataCurrentSize;
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].size(), base::kDataPacketOverhead + kMessageSize);
  const base::Pickle message(writes[0].data() + base::kDataPacketOverhead, kMessageSize);
  EXPECT_EQ(message.routing_id(), kClientId);
  EXPECT_EQ(message.type(), model::kTimedDataCurrent);
  loop.DoWork();
  EXPECT_EQ(writes.size(), 1u);
}

}  // namespace
}  // namespace server
