// A configuration store for the table views' tests: it writes every
// request down as a line ("update TS 3 SEVERITY=5", "insert TIT NAME=x",
// "delete GROUP 2") and, while `apply` is set, applies it to its own tables
// at once and answers success, as the server and the mirror would.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/view_context.h"
#include "client/link/field_text.h"
#include "common/base/message_loop.h"
#include "common/model/config_store.h"
#include "common/model/packed_row.h"
#include "testing/item_test_support.h"
#include "testing/run_until.h"

namespace views::test {

class RecordingStore : public model::ConfigStore {
 public:
  int32_t InsertRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                     std::span<const base::FieldValue> values, InsertCallback callback) override {
    requests.push_back("insert " + std::string(model::KindName(kind)) + Describe(kind, values));
    int32_t id = 0;
    if (apply) {
      model::ConfigTable& table = schema().GetTable(kind);
      id = table.NextFreeId();
      table.InsertFromValues(id, values);
    }
    return Answer(waiter, [callback, id](int32_t sub) { callback(sub, base::StatusCode{0}, id); });
  }
  int32_t UpdateRow(model::SubscriptionTarget* waiter, model::TableKind kind, int32_t id,
                    std::span<const base::FieldValue> values, ResultCallback callback) override {
    requests.push_back("update " + std::string(model::KindName(kind)) + " " +
                       std::to_string(id) + Describe(kind, values));
    if (apply) ApplyRowUpdate(kind, id, values);
    return Answer(waiter, [callback](int32_t sub) { callback(sub, base::StatusCode{0}); });
  }
  int32_t DeleteRows(model::SubscriptionTarget* waiter, model::TableKind kind, int32_t id, bool,
                     DeleteCallback callback) override {
    requests.push_back("delete " + std::string(model::KindName(kind)) + " " + std::to_string(id));
    if (apply) ApplyRowDelete(kind, id);
    return Answer(waiter, [callback](int32_t sub) { callback(sub, base::StatusCode{0}, {}); });
  }
  int32_t SetPassword(model::SubscriptionTarget*, int32_t, std::string_view, std::string_view,
                      ResultCallback) override {
    throw std::logic_error("no passwords here");
  }

  // " NAME=x SEVERITY=5": each value's field and its text.
  static std::string Describe(model::TableKind kind, std::span<const base::FieldValue> values) {
    const model::RecordType& type = *model::FindRecordType(kind);
    std::vector<uint8_t> record(type.record_size);
    std::string text;
    for (const base::FieldValue& value : values) {
      if (value.field_index >= type.fields.size()) continue;
      const model::FieldDescriptor& field = type.fields[value.field_index];
      type.init_record(record.data());
      std::memcpy(record.data() + field.offset, value.data,
                  std::min<size_t>(value.length, static_cast<size_t>(field.size)));
      std::string shown = client::FieldValueToText(record.data(), field);
      if (field.kind == model::FieldKind::kInt32 && (field.reference & 0x01000000) != 0)
        shown = std::to_string(model::GetInt32Field(field, record.data()));
      text += std::string(" ") + field.name + "=" + shown;
    }
    return text;
  }

  std::vector<std::string> requests;
  bool apply = true;

 private:
  int32_t Answer(model::SubscriptionTarget* waiter, std::function<void(int32_t)> answer) {
    auto subscription = base::MakeRefCounted<model::Subscription>();
    const int32_t id = Subscribe(subscription, waiter);
    subscription->Dispatch([answer, id] { answer(id); }, false);
    return id;
  }
};

// A context whose views show `store` and record their changes through
// `history`.
inline app::ViewContext EditingContext(app::EditHistory& history, model::ConfigStore* store) {
  app::ViewContext context;
  context.edit_history = &history;
  context.config_store = store;
  return context;
}

// Turns the loop until the edit history has sent and heard everything.
[[nodiscard]] inline bool DrainEdits(base::IoMessageLoop& loop, const app::EditHistory& history) {
  return test_support::RunUntil(loop, [&history] { return !history.busy(); });
}

}  // namespace views::test
