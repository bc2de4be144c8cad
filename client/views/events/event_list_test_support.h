// What the tests of the event list and of the event windows share: a
// feed and a history service the test answers, events as the server sends
// them, and a configuration of the group "Насосная" (GROUP.1) holding the
// TS "Насос" (TS.1), the TIT "Давление" (TIT.2) at the root and the user
// "Оператор" (USER.3).
//
// Thread contract: the test's thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "client/link/pending_requests.h"
#include "client/views/events/event_list_model.h"
#include "common/base/string_util.h"
#include "common/model/event_feed.h"
#include "testing/item_test_support.h"

namespace views::test {

using model::EventRecord;
using model::MakeRecord;
using model::RowRef;

inline constexpr base::FileTime kSecond = base::kFileTimePerSecond;
// 2026-01-01 00:00:00 UTC, the fake clock's start.
inline constexpr base::FileTime kNow = 134116992000000000ULL;

class FakeFeed : public model::EventFeed {
 public:
  void Acknowledge(std::span<const int32_t> ids, int32_t) override {
    acknowledged.insert(acknowledged.end(), ids.begin(), ids.end());
  }
  std::vector<int32_t> acknowledged;

 protected:
  void DoStart() override {}
};

// The history service: keeps every read until the test answers it.
class FakeHistory : public model::SubscriptionRegistry {
 public:
  struct Read {
    base::FileTime from, to;
    int32_t filter;
    int32_t wire_id;
  };

  EventReader Reader() {
    return [this](base::FileTime from, base::FileTime to, int32_t filter,
                  model::SubscriptionTarget* waiter, EventsCallback callback) {
      const int32_t wire_id = static_cast<int32_t>(reads.size()) + 1;
      reads.push_back({from, to, filter, wire_id});
      return requests_.Add(wire_id, waiter, std::move(callback));
    };
  }
  // Answers the read (a cancelled one reaches nobody); false when the read
  // was answered before.
  bool Answer(const Read& read, std::vector<EventRecord> events, base::StatusCode result = 0) {
    return requests_.Complete(read.wire_id, result, std::move(events));
  }

  std::vector<Read> reads;

 private:
  client::PendingRequests<std::vector<EventRecord>> requests_{this};
};

inline EventRecord Event(int32_t id, base::FileTime time, int32_t severity, RowRef item) {
  EventRecord record;
  record.ack_id = id;
  record.time = time;
  record.severity = severity;
  record.item = item;
  record.message = u"Событие " + base::NarrowToWide(std::to_string(id).c_str(), std::to_string(id).size());
  return record;
}

inline EventRecord Acked(EventRecord record) {
  record.acked = true;
  record.ack_user_id = 3;
  record.ack_time = record.time + kSecond;
  return record;
}

inline constexpr RowRef kGroup{model::TABLE_GROUP, 1};
inline constexpr RowRef kTs{model::TABLE_TS, 1};
inline constexpr RowRef kTit{model::TABLE_TIT, 2};
inline constexpr RowRef kUnknown{model::TABLE_TIT, 77};

inline void FillEventStore(model::TestConfigStore& store) {
  auto group = MakeRecord<model::GroupRecord>(1);
  group.name.Set("Насосная");
  store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
  auto ts = MakeRecord<model::TsRecord>(1);
  ts.tag.parent = 1;
  ts.tag.name.Set("Насос");
  ts.params = 0;
  store.schema().GetTable(model::TABLE_TS).InsertRow(&ts);
  auto tit = MakeRecord<model::TitRecord>(2);
  tit.tag.name.Set("Давление");
  store.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
  auto user = MakeRecord<model::UserRecord>(3);
  user.name.Set("Оператор");
  store.schema().GetTable(model::TABLE_USER).InsertRow(&user);
}

}  // namespace views::test
