#include "client/app/edit_history.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client/app/delete_object_tree.h"
#include "client/app/local_event_log.h"
#include "client/app/object_series.h"
#include "client/app/operator_prompts.h"
#include "common/base/code_page.h"
#include "common/base/exit_callback.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "gtest/gtest.h"
#include "testing/fake_ticks.h"
#include "testing/item_test_support.h"

namespace app {
namespace {

using model::RowRef;

// A configuration store whose requests wait until the test answers them.
class FakeStore : public model::ConfigStore {
 public:
  struct Request {
    std::string what;  // "insert TIT 0 <n values>", "update TIT 3 ...", "delete GROUP 2"
    base::RefPtr<model::Subscription> subscription;
    std::function<void(base::StatusCode, const std::set<RowRef>&)> answer;
    // What the server's applying it does to the rows (nothing for an insert).
    std::function<void()> apply;
    // An update's values.
    std::shared_ptr<model::FieldValueList> values;
    bool answered = false;
  };

  int32_t InsertRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                     std::span<const base::FieldValue> values, InsertCallback callback) override {
    return Add(waiter, Describe("insert", kind, 0, values),
               [callback](int32_t id, base::StatusCode result, const std::set<RowRef>&) {
                 callback(id, result, result < 0 ? 0 : 100);
               });
  }
  int32_t UpdateRow(model::SubscriptionTarget* waiter, model::TableKind kind, int32_t id,
                    std::span<const base::FieldValue> values, ResultCallback callback) override {
    const int32_t request =
        Add(waiter, Describe("update", kind, id, values),
            [callback](int32_t sub, base::StatusCode result, const std::set<RowRef>&) {
              callback(sub, result);
            });
    auto copy = std::make_shared<model::FieldValueList>(*model::FindRecordType(kind));
    for (const base::FieldValue& value : values)
      copy->Add(static_cast<uint8_t>(value.field_index), value.data, value.length);
    requests.back().apply = [this, kind, id, copy] { ApplyRowUpdate(kind, id, copy->values()); };
    requests.back().values = copy;
    return request;
  }
  int32_t DeleteRows(model::SubscriptionTarget* waiter, model::TableKind kind, int32_t id,
                     bool, DeleteCallback callback) override {
    const int32_t request = Add(waiter, Describe("delete", kind, id, {}), callback);
    requests.back().apply = [this, kind, id] { ApplyRowDelete(kind, id); };
    return request;
  }
  int32_t SetPassword(model::SubscriptionTarget*, int32_t, std::string_view, std::string_view,
                      ResultCallback) override {
    throw std::logic_error("no passwords here");
  }

  // The server applies the request sent as number `index`, answered or not.
  void Apply(size_t index) {
    if (requests.at(index).apply) requests.at(index).apply();
  }
  // Every request not answered ends without an answer, as the link's store
  // ends them when the session ends.
  void AbortUnanswered() {
    for (size_t i = 0; i < requests.size(); ++i)
      if (!requests[i].answered) Answer(i, base::kResultAbort);
  }

  // Answers the request sent as number `index` (0 first).
  void Answer(size_t index, base::StatusCode result, std::set<RowRef> removed = {}) {
    Request& request = requests.at(index);
    request.answered = true;
    auto answer = request.answer;
    auto subscription = request.subscription;
    subscription->Dispatch([=] { answer(result, removed); }, false);
  }

  std::vector<Request> requests;

 private:
  using Answerer = std::function<void(int32_t, base::StatusCode, const std::set<RowRef>&)>;
  static std::string Describe(const char* what, model::TableKind kind, int32_t id,
                              std::span<const base::FieldValue> values) {
    std::string text = std::string(what) + " " + model::KindName(kind) + " " + std::to_string(id);
    if (!values.empty()) text += " " + std::to_string(values.size());
    // An insert of a TS or TIT row shows its NAME and C1_ITEM.
    if (std::string_view(what) == "insert" && (kind == model::TABLE_TS || kind == model::TABLE_TIT)) {
      const model::RecordType& type = *model::FindRecordType(kind);
      for (uint8_t field : {model::FIELD_NAME, model::FIELD_C1_ITEM}) {
        for (const base::FieldValue& value : values) {
          if (value.field_index != type.FieldIndex(field)) continue;
          const std::string bytes(reinterpret_cast<const char*>(value.data), value.length);
          text += " " + base::Cp1251ToUtf8Strict(bytes).value_or("?");
        }
      }
    }
    return text;
  }
  int32_t Add(model::SubscriptionTarget* waiter, std::string what, Answerer answer) {
    auto subscription = base::MakeRefCounted<model::Subscription>();
    const int32_t id = Subscribe(subscription, waiter);
    requests.push_back({std::move(what), subscription,
                        [answer, id](base::StatusCode result, const std::set<RowRef>& removed) {
                          answer(id, result, removed);
                        }});
    return id;
  }
};

// A display whose calls the test reads.
class FakeProgress : public EditProgress {
 public:
  explicit FakeProgress(std::vector<std::string>* log) : log_(log) { log_->push_back("shown"); }
  ~FakeProgress() override { log_->push_back("closed at " + std::to_string(position)); }
  void SetRange(int32_t maximum) override { range = maximum; }
  void SetPosition(int32_t position) override { this->position = position; }
  void SetText(const std::u16string& text) override { this->text = base::WideToNarrow(text); }
  bool IsCancelled() const override { return cancelled; }

  int32_t range = -1;
  int32_t position = -1;
  std::string text;
  bool cancelled = false;
  std::function<void()> cancel;

 private:
  std::vector<std::string>* log_;
};

class EditHistoryTest : public ::testing::Test {
 protected:
  EditHistoryTest() {
    for (int32_t id : {3, 4}) {
      auto tit = model::MakeRecord<model::TitRecord>(id);
      tit.tag.name.Set("ТИТ " + std::to_string(id));
      tit.tag.parent = id == 3 ? 2 : 6;
      store_.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
    }
    // Groups 1 > 2 > 5, and 1 > 6; TIT 3 in 2, TIT 4 in 6.
    for (auto [id, parent] : {std::pair{1, 0}, {2, 1}, {5, 2}, {6, 1}}) {
      auto group = model::MakeRecord<model::GroupRecord>(id);
      group.parent = parent;
      group.name.Set("Группа " + std::to_string(id));
      store_.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
    }
    store_.OnLoaded();
    history_.set_progress_factory([this](std::function<void()> cancel) {
      auto progress = std::make_unique<FakeProgress>(&display_log_);
      progress->cancel = [this, cancel] {
        progress_->cancelled = true;
        cancel();
      };
      progress_ = progress.get();
      return progress;
    });
  }

  // Passes of the loop while the clock moves `ms`.
  void Pass(int64_t ms = 0) {
    test_support::FakeTicks::Advance(ms);
    loop_.DoWork();
  }
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const auto& request : store_.requests) sent.push_back(request.what);
    return sent;
  }
  std::vector<std::string> Notices() const {
    std::vector<std::string> lines;
    for (const auto& event : log_.Events())
      lines.push_back(std::to_string(event->severity) + " " + base::WideToNarrow(event->message));
    return lines;
  }
  model::FieldValueList Rename(const char* name) {
    model::FieldValueList values(*model::FindRecordType(model::TABLE_TIT));
    values.SetText(model::FIELD_NAME, name);
    return values;
  }

  test_support::FakeTicks ticks_;
  base::IoMessageLoop loop_;
  FakeStore store_;
  base::ExitCallbackStack exit_stack_;
  LocalEventLog log_;
  EditHistory history_{&store_, &log_};
  std::vector<std::string> display_log_;
  FakeProgress* progress_ = nullptr;
};

TEST_F(EditHistoryTest, TenEditsGoOneAtATimeInOrderWithTheDisplayAfter300Ms) {
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(history_.RecordEdit(model::TABLE_TIT, 3, Rename("x").values()), i + 1);
  EXPECT_TRUE(store_.requests.empty());  // sent from the loop, not the call
  Pass();
  EXPECT_EQ(Sent(), std::vector<std::string>{"update TIT 3 1"});
  Pass();
  EXPECT_EQ(store_.requests.size(), 1u);  // the next waits for the reply

  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    if (i == 5) {
      // 299 ms busy so far: no display; at 300 it comes.
      Pass(299 - 5 * 10);
      EXPECT_TRUE(display_log_.empty());
      Pass(1);
      ASSERT_EQ(display_log_, std::vector<std::string>{"shown"});
      EXPECT_EQ(progress_->range, 10);
      EXPECT_EQ(progress_->position, 6);  // the sixth is in flight
      EXPECT_EQ(progress_->text, "Правка Группа 1 : Группа 2 : ТИТ 3...");
    }
    store_.Answer(i, 0);
    Pass(10);
    EXPECT_EQ(store_.requests.size(), std::min<size_t>(i + 2, 10));
  }
  EXPECT_EQ(display_log_, (std::vector<std::string>{"shown", "closed at 10"}));
  EXPECT_TRUE(Notices().empty());  // successes are not reported by default
  EXPECT_FALSE(history_.busy());
}

TEST_F(EditHistoryTest, ACancelAtTheFifthDropsTheRestAndReportsTheFifthAsUnknown) {
  for (int i = 0; i < 10; ++i) history_.RecordEdit(model::TABLE_TIT, 4, Rename("y").values());
  Pass();
  for (size_t i = 0; i < 4; ++i) {
    store_.Answer(i, 0);
    Pass(100);
  }
  ASSERT_EQ(store_.requests.size(), 5u);
  ASSERT_NE(progress_, nullptr);
  progress_->cancel();
  Pass();
  EXPECT_EQ(display_log_, (std::vector<std::string>{"shown", "closed at 5"}));
  EXPECT_FALSE(history_.busy());
  EXPECT_EQ(Notices(),
            std::vector<std::string>{"70 Правка Группа 1 : Группа 6 : ТИТ 4: отменено, результат неизвестен."});
  // The fifth one's reply, should it come, is dropped: it was cancelled.
  EXPECT_FALSE(store_.Contains(store_.requests[4].subscription->id()));
  Pass(1000);
  EXPECT_EQ(store_.requests.size(), 5u);
  // The history takes new work afterwards.
  history_.RecordDelete(model::TABLE_TIT, 4);
  Pass();
  EXPECT_EQ(Sent().back(), "delete TIT 4");
}

TEST_F(EditHistoryTest, AQuickChangeShowsNoDisplayAndResultsAreReported) {
  history_.set_show_write_ok(true);
  auto tit = model::MakeRecord<model::TitRecord>(9);
  tit.tag.name.Set("Новый");
  history_.RecordInsert(model::TABLE_TIT, &tit);
  Pass();
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "insert TIT 0 " +
                        std::to_string(model::FindRecordType(model::TABLE_TIT)->fields.size()) +
                        " Новый "});
  Pass(299);
  store_.Answer(0, 0);
  Pass(1000);
  EXPECT_TRUE(display_log_.empty());

  history_.set_show_write_ok(false);
  history_.RecordEdit(model::TABLE_TIT, 3, Rename("z").values());
  Pass();
  store_.Answer(1, base::kResultAccessDenied);
  Pass();
  const std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "50 Вставка Новый: " + base::StatusTextA(0) + ".");
  EXPECT_EQ(notices[1],
            "90 Правка Группа 1 : Группа 2 : ТИТ 3: " + base::StatusTextA(base::kResultAccessDenied) + ".");
}

TEST_F(EditHistoryTest, EditRowSendsOnlyWhatDiffersAndNothingWhenNothingDoes) {
  const auto* row = store_.schema().GetTable(model::TABLE_TIT).Find<model::TitRecord>(3);
  model::TitRecord changed = *row;
  EXPECT_EQ(history_.RecordEditRow(model::TABLE_TIT, row, &changed), -1);
  changed.lim_hi = 50;
  changed.lim_lo = -50;
  EXPECT_EQ(history_.RecordEditRow(model::TABLE_TIT, row, &changed), 1);
  Pass();
  EXPECT_EQ(Sent(), std::vector<std::string>{"update TIT 3 2"});
}

TEST_F(EditHistoryTest, ADeletionListsWhatTheServerRemovedByTheirNamesBeforeTheyWent) {
  const model::ObjectTreeNode* top = store_.FindObjectNode(model::TABLE_GROUP, 1);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(DeleteObjectTree(history_, top), 6u);
  const std::set<RowRef> removed{{model::TABLE_GROUP, 5}, {model::TABLE_GROUP, 2},
                                 {model::TABLE_TIT, 3}};
  for (size_t i = 0; i < 6; ++i) {
    Pass();
    ASSERT_EQ(store_.requests.size(), i + 1);
    if (store_.requests[i].what != "delete GROUP 2") {
      store_.Answer(i, 0);  // successes are not reported
      continue;
    }
    // The rows leave the store before the reply comes.
    store_.schema().GetTable(model::TABLE_GROUP).DeleteRow(5);
    store_.Answer(i, base::kResultFail, removed);
  }
  Pass();
  EXPECT_FALSE(history_.busy());
  EXPECT_EQ(Notices(), std::vector<std::string>{
                           "90 Удаление Группа 1 : Группа 2: " +
                           base::StatusTextA(base::kResultFail) +
                           ".\nГруппа 1 : Группа 2 : ТИТ 3\nГруппа 1 : Группа 2\nГруппа 1 : "
                           "Группа 2 : Группа 5"});
  // Children before their parents, each once.
  const std::vector<std::string> sent = Sent();
  auto at = [&](const std::string& what) {
    return std::find(sent.begin(), sent.end(), what) - sent.begin();
  };
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 6u);
  EXPECT_LT(at("delete GROUP 5"), at("delete GROUP 2"));
  EXPECT_LT(at("delete TIT 3"), at("delete GROUP 2"));
  EXPECT_LT(at("delete TIT 4"), at("delete GROUP 6"));
  EXPECT_LT(at("delete GROUP 2"), at("delete GROUP 1"));
  EXPECT_LT(at("delete GROUP 6"), at("delete GROUP 1"));
  EXPECT_EQ(sent.back(), "delete GROUP 1");
}

TEST_F(EditHistoryTest, ObjectSeriesAreRecordedWholeOrNotAtAll) {
  ObjectSeries series;
  series.group_id = 2;
  series.device_ref = "MODBUS_DEVICES.5";
  series.name_prefix = "Канал";
  series.start_address = 100;
  series.count = 3;
  EXPECT_EQ(RecordObjectSeries(history_, series), "");
  series.tit = true;
  series.device_ref = "Server";
  series.address_prefix = "R";
  series.count = 1;
  EXPECT_EQ(RecordObjectSeries(history_, series), "");
  series.count = 0;
  EXPECT_EQ(RecordObjectSeries(history_, series), "");
  // A name past 100 characters or an address past 50 refuses the series.
  series.count = 5;
  series.name_prefix = std::string(99, 'x');  // the fifth would be 100 + 1
  series.start_number = 6;
  EXPECT_NE(RecordObjectSeries(history_, series), "");
  series.name_prefix = "Ф";
  series.address_prefix = std::string(40, 'a');
  EXPECT_NE(RecordObjectSeries(history_, series), "");
  EXPECT_EQ(history_.queued_count(), 4u);
  for (int i = 0; i < 4; ++i) {
    Pass();
    store_.Answer(i, 0);
  }
  const std::string ts = "insert TS 0 " +
                         std::to_string(model::FindRecordType(model::TABLE_TS)->fields.size());
  const std::string tit = "insert TIT 0 " +
                          std::to_string(model::FindRecordType(model::TABLE_TIT)->fields.size());
  EXPECT_EQ(Sent(), (std::vector<std::string>{ts + " Канал1 {MODBUS_DEVICES.5!100}",
                                              ts + " Канал2 {MODBUS_DEVICES.5!101}",
                                              ts + " Канал3 {MODBUS_DEVICES.5!102}",
                                              tit + " Канал1 {Server!R100}"}));
}

TEST_F(EditHistoryTest, ServiceObjectsNameTheChannelsOfTheDevice) {
  EXPECT_EQ(RecordServiceObjects(history_, store_, 2, "Server", {"Нет такого"}), "");
  Pass();
  EXPECT_NE(Sent()[0].find(" Нет такого {Server!Нет такого}"), std::string::npos) << Sent()[0];
  EXPECT_NE(RecordServiceObjects(history_, store_, 2, "Server", {std::string(101, 'x')}), "");
}

TEST(ParseLimitTest, EmptyTurnsOffAndOnlyNumbersWithAPointSet) {
  EXPECT_EQ(ParseLimit(""), model::kNoValue);
  EXPECT_EQ(ParseLimit("  "), model::kNoValue);
  EXPECT_EQ(ParseLimit("12.5"), 12.5);
  EXPECT_EQ(ParseLimit(" -3 "), -3.0);
  EXPECT_EQ(ParseLimit("1e3"), 1000.0);
  for (const char* bad : {"abc", "12,5", "12.5x", "nan", "inf", "1e999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseLimit(bad).has_value());
  }
}

TEST(DeleteObjectTreeTest, ADeepChainIsRecordedWhole) {
  base::IoMessageLoop loop;
  base::ExitCallbackStack exit_stack;
  model::TestConfigStore store;
  constexpr int32_t kDepth = 5000;
  for (int32_t id = 1; id <= kDepth; ++id) {
    auto group = model::MakeRecord<model::GroupRecord>(id);
    group.parent = id - 1;
    store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
  }
  store.OnLoaded();
  EditHistory history(nullptr);
  const model::ObjectTreeNode* top = store.FindObjectNode(model::TABLE_GROUP, 1);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(DeleteObjectTree(history, top), static_cast<size_t>(kDepth));
  EXPECT_EQ(history.queued_count(), static_cast<size_t>(kDepth));
  EXPECT_EQ(DeleteObjectTree(history, nullptr), 0u);
}

// While the server cannot be reached nothing is sent: each change fails at
// once, the operator sees one box for the burst and no progress; the changes
// made after the link is back go as usual.
TEST_F(EditHistoryTest, ChangesMadeWhileTheServerIsUnreachableAreRefusedAtOnce) {
  std::vector<std::string> boxes;
  SetMessageShower([&](const std::string& text, const std::string& caption, MessageIcon icon) {
    boxes.push_back(caption + ": " + text);
    EXPECT_EQ(icon, MessageIcon::kError);
  });
  bool reachable = false;
  history_.set_link_check([&] { return reachable; });
  history_.RecordEdit(model::TABLE_TIT, 3, Rename("x").values());
  history_.RecordDelete(model::TABLE_TIT, 4);
  for (int i = 0; i < 3; ++i) Pass(EditHistory::kProgressDelayMs);
  EXPECT_TRUE(store_.requests.empty());
  EXPECT_FALSE(history_.busy());
  EXPECT_TRUE(display_log_.empty());
  const std::string not_sent = ": нет связи с сервером, изменение не отправлено.";
  EXPECT_EQ(Notices(), (std::vector<std::string>{
                           "90 Правка Группа 1 : Группа 2 : ТИТ 3" + not_sent,
                           "90 Удаление Группа 1 : Группа 6 : ТИТ 4" + not_sent}));
  EXPECT_EQ(boxes, std::vector<std::string>{std::string(EditHistory::kNotSentCaption) + ": " +
                                            EditHistory::kNotSentText});

  // A second refusal, a while later, is a busy period of its own: no
  // display comes up for it, nor stays after it.
  Pass(1000);
  history_.RecordEdit(model::TABLE_TIT, 4, Rename("z").values());
  for (int i = 0; i < 3; ++i) Pass(EditHistory::kProgressDelayMs);
  EXPECT_TRUE(display_log_.empty());
  EXPECT_EQ(history_.progress(), nullptr);
  EXPECT_EQ(Notices().size(), 3u);
  EXPECT_EQ(boxes.size(), 2u);

  reachable = true;
  history_.RecordEdit(model::TABLE_TIT, 3, Rename("y").values());
  Pass();
  EXPECT_EQ(Sent(), std::vector<std::string>{"update TIT 3 1"});
  store_.Answer(0, 0);
  Pass();
  EXPECT_EQ(Notices().size(), 3u);
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(display_log_.empty());
  SetMessageShower(nullptr);
}

// An edit's outcome hears once whether the server applied it: yes for its
// success; no for the server's refusal, a refusal while the server cannot
// be reached, and a cancel of the edit in flight or of those queued.
TEST_F(EditHistoryTest, AnEditsOutcomeTellsWhetherTheServerAppliedIt) {
  SetMessageShower([](const std::string&, const std::string&, MessageIcon) {});
  const model::ConfigTable& table = store_.schema().GetTable(model::TABLE_TIT);
  std::vector<std::string> heard;
  // Records an edit of TIT 3's severity named `name` in what is heard.
  auto edit = [&](const std::string& name, int32_t severity) {
    model::TitRecord changed = *table.Find<model::TitRecord>(3);
    changed.tag.severity = static_cast<uint8_t>(severity);
    return history_.RecordEditRow(model::TABLE_TIT, table.Find<model::TitRecord>(3), &changed,
                                  [&heard, name](bool applied) {
                                    heard.push_back(name + (applied ? " applied" : " not"));
                                  });
  };
  edit("ok", 7);
  edit("refused", 8);
  Pass();
  store_.Answer(0, 0);
  Pass();
  store_.Answer(1, base::kResultAccessDenied);
  Pass();
  EXPECT_EQ(heard, (std::vector<std::string>{"ok applied", "refused not"}));

  heard.clear();
  for (const char* name : {"in flight", "queued 1", "queued 2"}) edit(name, 9);
  Pass();
  Pass(EditHistory::kProgressDelayMs);
  ASSERT_NE(progress_, nullptr);
  progress_->cancel();
  Pass();
  EXPECT_EQ(heard, (std::vector<std::string>{"in flight not", "queued 1 not", "queued 2 not"}));

  heard.clear();
  bool reachable = false;
  history_.set_link_check([&] { return reachable; });
  edit("unreachable", 10);
  edit("behind it", 11);
  Pass();
  EXPECT_EQ(heard, (std::vector<std::string>{"unreachable not", "behind it not"}));
  // No difference: nothing recorded, nothing heard.
  EXPECT_EQ(history_.RecordEditRow(model::TABLE_TIT, table.Find<model::TitRecord>(3),
                                   table.Find<model::TitRecord>(3),
                                   [&heard](bool) { heard.push_back("none"); }),
            -1);
  Pass();
  EXPECT_EQ(heard.size(), 2u);
  SetMessageShower(nullptr);
}

// The change in flight followed to its answer across a broken and an ended
// session. Steps: B the session breaks, A the server answers success, R it
// refuses, S the server applies it without a word (yet), E the session
// ends (the store ends the request without an answer), C the configuration
// is read again. The edit sets TIT 3's severity; the deletion removes TIT 3.
TEST_F(EditHistoryTest, TheChangeInFlightIsFollowedToItsAnswerAcrossTheSession) {
  struct Case {
    bool deletion;
    const char* steps;
    // What the edit hears: "unknown" (the outcome not known yet), then
    // "applied" or "not".
    std::vector<std::string> heard;
    std::vector<std::u16string> outcomes;  // of the events, in order
  };
  const std::u16string broken = EditHistory::kBrokenOutcome;
  const std::u16string ended = EditHistory::kEndedOutcome;
  const std::u16string found_applied = EditHistory::kFoundApplied;
  const std::u16string found_not = EditHistory::kFoundNotApplied;
  const std::u16string success = base::StatusText(0);
  const std::u16string denied = base::StatusText(base::kResultAccessDenied);
  const Case kCases[] = {
      {false, "BA", {"unknown", "applied"}, {broken, success}},
      {false, "BR", {"unknown", "not"}, {broken, denied}},
      {false, "BSEC", {"unknown", "applied"}, {broken, ended, found_applied}},
      {false, "BEC", {"unknown", "not"}, {broken, ended, found_not}},
      {false, "EC", {"unknown", "not"}, {ended, found_not}},
      {false, "SE", {"unknown"}, {ended}},
      {true, "SEC", {}, {ended, found_applied}},
      {true, "BBEC", {}, {broken, ended, found_not}},
      {true, "BA", {}, {broken, success}},
  };
  std::vector<std::string> boxes;
  SetMessageShower([&](const std::string& text, const std::string&, MessageIcon) {
    boxes.push_back(text);
  });
  model::ConfigTable& table = store_.schema().GetTable(model::TABLE_TIT);
  const model::TitRecord original = *table.Find<model::TitRecord>(3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.deletion ? "delete " : "edit ") + c.steps);
    if (table.FindRow(3) == nullptr) table.InsertRow(&original);
    store_.ApplyRowUpdate(model::TABLE_TIT, 3, model::RowFieldValues(table.type(), &original).values());
    const size_t request = store_.requests.size();
    log_.Clear();
    boxes.clear();
    display_log_.clear();
    std::vector<std::string> heard;
    if (c.deletion) {
      history_.RecordDelete(model::TABLE_TIT, 3);
    } else {
      model::TitRecord changed = original;
      changed.tag.severity = 9;
      history_.RecordEditRow(
          model::TABLE_TIT, &original, &changed,
          [&heard](bool applied) { heard.push_back(applied ? "applied" : "not"); },
          [&heard] { heard.push_back("unknown"); });
    }
    Pass();
    Pass(EditHistory::kProgressDelayMs);
    ASSERT_EQ(store_.requests.size(), request + 1);
    ASSERT_NE(history_.progress(), nullptr);
    for (const char* step = c.steps; *step != '\0'; ++step) {
      switch (*step) {
        case 'B':
          history_.OnSessionBroken();
          // Nothing left to cancel or wait on in a window.
          EXPECT_EQ(history_.progress(), nullptr);
          Pass(EditHistory::kProgressDelayMs);
          EXPECT_EQ(history_.progress(), nullptr);
          EXPECT_TRUE(history_.in_flight());
          break;
        case 'A':
          store_.Apply(request);
          store_.Answer(request, 0);
          break;
        case 'R':
          store_.Answer(request, base::kResultAccessDenied);
          break;
        case 'S':
          store_.Apply(request);
          break;
        case 'E':
          store_.AbortUnanswered();
          history_.OnSessionEnded();
          break;
        case 'C':
          history_.OnConfigurationRead();
          break;
      }
      Pass();
    }
    EXPECT_FALSE(history_.busy());
    EXPECT_EQ(history_.unsettled_count(), 0u + (std::string_view(c.steps).ends_with('E') ? 1 : 0));
    EXPECT_EQ(heard, c.heard);
    std::vector<std::u16string> outcomes;
    for (const auto& event : log_.Events()) {
      const std::u16string& message = event->message;
      const std::u16string object = u"ТИТ 3: ";
      const size_t at = message.find(object) + object.size();
      outcomes.push_back(message.substr(at, message.size() - at - 1));
    }
    EXPECT_EQ(outcomes, c.outcomes);
    // Nobody is asked to repeat what the server may have taken.
    for (const std::string& box : boxes) EXPECT_EQ(box.find("Повторите"), std::string::npos) << box;
    history_.OnConfigurationRead();
  }
  SetMessageShower(nullptr);
}

// While the session may be restored, what is queued behind the change in
// flight waits and goes once the answer is in; when the session ends it is
// refused as not sent, in one box with the change left unknown, and the
// queue recorded after the end waits for the configuration to be read.
TEST_F(EditHistoryTest, TheQueueWaitsForARestoreAndIsNotSentWhenTheSessionEnds) {
  std::vector<std::string> boxes;
  SetMessageShower([&](const std::string& text, const std::string&, MessageIcon) {
    boxes.push_back(text);
  });
  bool reachable = true;
  history_.set_link_check([&] { return reachable; });
  history_.RecordEdit(model::TABLE_TIT, 3, Rename("a").values());
  history_.RecordEdit(model::TABLE_TIT, 4, Rename("b").values());
  Pass();
  history_.OnSessionBroken();
  reachable = false;
  for (int i = 0; i < 3; ++i) Pass(EditHistory::kProgressDelayMs);
  EXPECT_EQ(Sent(), std::vector<std::string>{"update TIT 3 1"});
  EXPECT_EQ(history_.queued_count(), 1u);
  reachable = true;  // restored
  store_.Answer(0, 0);
  Pass();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"update TIT 3 1", "update TIT 4 1"}));
  EXPECT_TRUE(boxes.empty());

  history_.RecordDelete(model::TABLE_TIT, 3);
  history_.RecordDelete(model::TABLE_TIT, 4);
  reachable = false;
  store_.AbortUnanswered();
  history_.OnSessionEnded();
  Pass();
  EXPECT_FALSE(history_.busy());
  EXPECT_EQ(boxes, std::vector<std::string>{std::string(EditHistory::kUnknownText) + "\n\n" +
                                            EditHistory::kLostText});
  const std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 5u);
  EXPECT_NE(notices[2].find(base::WideToNarrow(EditHistory::kEndedOutcome)), std::string::npos);
  EXPECT_NE(notices[4].find(base::WideToNarrow(EditHistory::kNotSentOutcome)), std::string::npos);

  // Logged in again before the tables came: the comparison goes first.
  reachable = true;
  history_.RecordDelete(model::TABLE_TIT, 4);
  Pass();
  EXPECT_EQ(store_.requests.size(), 2u);
  history_.OnConfigurationRead();
  Pass();
  EXPECT_EQ(store_.requests.size(), 3u);
  EXPECT_NE(Notices()[5].find(base::WideToNarrow(EditHistory::kFoundNotApplied)),
            std::string::npos);
  history_.set_link_check(nullptr);
  SetMessageShower(nullptr);
}

// An insert whose session ended cannot be matched with a row: it is told
// once as unknown, with where to look, never as not applied.
TEST_F(EditHistoryTest, AnInsertLeftUnknownSaysWhereToLook) {
  std::vector<std::string> boxes;
  SetMessageShower([&](const std::string& text, const std::string&, MessageIcon) {
    boxes.push_back(text);
  });
  history_.RecordInsertRows(model::TABLE_TIT, Rename("new").values());
  Pass();
  history_.OnSessionBroken();
  store_.AbortUnanswered();
  history_.OnSessionEnded();
  history_.OnConfigurationRead();
  Pass();
  const std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[1].find(base::WideToNarrow(EditHistory::kInsertEndedOutcome)),
            std::string::npos);
  EXPECT_EQ(boxes, std::vector<std::string>{EditHistory::kUnknownText});
  SetMessageShower(nullptr);
}

// Seeded runs of edits against a model of the server: the server applies a
// request or refuses it, answers at once or later, the session breaks and is
// restored or ends, the tables are read again. Each edit sets a severity of
// its own, and is heard at most once, and then as the model says: applied
// when the server applied it, not when it refused it or it never went out.
// After a last end and reading every edit has been heard.
TEST_F(EditHistoryTest, EveryEditIsHeardAsTheServerDealtWithIt) {
  SetMessageShower([](const std::string&, const std::string&, MessageIcon) {});
  model::ConfigTable& table = store_.schema().GetTable(model::TABLE_TIT);
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto roll = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    enum class Link { kUp, kBroken, kDown };
    Link link = Link::kUp;
    history_.set_link_check([&] { return link == Link::kUp; });
    // Per edit: what was heard; per request sent: its edit, and whether the
    // server applied it.
    std::map<int, std::vector<bool>> heard;
    std::map<size_t, int> edit_of_request;
    std::map<size_t, bool> applied;
    const size_t first = store_.requests.size();
    int edits = 0;
    auto pending = [&]() -> std::optional<size_t> {
      for (size_t i = first; i < store_.requests.size(); ++i)
        if (!store_.requests[i].answered) return i;
      return std::nullopt;
    };
    auto check_heard = [&] {
      for (const auto& [edit, outcomes] : heard) {
        ASSERT_EQ(outcomes.size(), 1u) << "edit " << edit;
        bool expected = false;
        for (const auto& [request, e] : edit_of_request) {
          const auto dealt = applied.find(request);
          if (e == edit) expected = dealt != applied.end() && dealt->second;
        }
        ASSERT_EQ(outcomes[0], expected) << "edit " << edit;
      }
    };
    for (int step = 0; step < 80; ++step) {
      switch (roll(9)) {
        case 0:
        case 1: {
          const model::TitRecord* row = table.Find<model::TitRecord>(3);
          model::TitRecord changed = *row;
          const int edit = edits++;
          changed.tag.severity = static_cast<uint8_t>(1 + edit % 250);
          if (changed.tag.severity == row->tag.severity) {
            heard[edit].push_back(false);  // nothing to send: no request
            break;
          }
          history_.RecordEditRow(model::TABLE_TIT, row, &changed,
                                 [&heard, edit](bool ok) { heard[edit].push_back(ok); });
          break;
        }
        case 2:
        case 3:  // the server deals with the request, answering if it can
          if (const std::optional<size_t> i = pending(); i && !applied.contains(*i)) {
            const bool ok = roll(3) != 0;
            applied[*i] = ok;
            if (ok) store_.Apply(*i);
            if (link == Link::kUp) store_.Answer(*i, ok ? 0 : base::kResultAccessDenied);
          }
          break;
        case 4:
          if (link == Link::kUp) {
            link = Link::kBroken;
            history_.OnSessionBroken();
          }
          break;
        case 5:  // restored: the answer comes if the server dealt with it
          if (link == Link::kBroken) {
            link = Link::kUp;
            if (const std::optional<size_t> i = pending(); i && applied.contains(*i))
              store_.Answer(*i, applied.at(*i) ? 0 : base::kResultAccessDenied);
          }
          break;
        case 6:
          if (link != Link::kDown) {
            link = Link::kDown;
            store_.AbortUnanswered();
            history_.OnSessionEnded();
          }
          break;
        case 7:
          if (link == Link::kDown) {
            link = Link::kUp;
            history_.OnConfigurationRead();
          }
          break;
        default:
          Pass(roll(2) * EditHistory::kProgressDelayMs);
      }
      Pass();
      // Which edit each new request carries: the severity it sets.
      for (size_t i = first; i < store_.requests.size(); ++i) {
        if (edit_of_request.contains(i)) continue;
        const model::FieldValueList& values = *store_.requests[i].values;
        ASSERT_EQ(values.values().size(), 1u);
        edit_of_request[i] = *values.values()[0].data - 1;
      }
      check_heard();
      if (HasFatalFailure()) return;
    }
    if (link != Link::kDown) {
      store_.AbortUnanswered();
      history_.OnSessionEnded();
    }
    link = Link::kUp;
    history_.OnConfigurationRead();
    Pass();
    check_heard();
    EXPECT_EQ(heard.size(), static_cast<size_t>(edits));
    EXPECT_FALSE(history_.busy());
    EXPECT_EQ(history_.unsettled_count(), 0u);
    EXPECT_EQ(history_.progress(), nullptr);
  }
  history_.set_link_check(nullptr);
  SetMessageShower(nullptr);
}

TEST_F(EditHistoryTest, WithoutAStoreAChangeFailsAndTheQueueGoesOn) {
  EditHistory history(nullptr, &log_);
  history.RecordDelete(model::TABLE_TIT, 3);
  history.RecordDelete(model::TABLE_TIT, 4);
  Pass();
  Pass();
  EXPECT_EQ(Notices().size(), 2u);
  EXPECT_FALSE(history.busy());
}

}  // namespace
}  // namespace app
