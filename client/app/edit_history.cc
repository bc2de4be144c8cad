#include "client/app/edit_history.h"

#include <algorithm>
#include <utility>

#include "client/app/local_event_log.h"
#include "client/app/operator_prompts.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"

namespace app {
namespace {

std::u16string Wide(std::string_view text) { return base::NarrowToWide(text.data(), text.size()); }

std::u16string Described(const char16_t* action, std::string_view name) {
  return std::u16string(action) + u" " + Wide(name);
}

const model::RecordType& TypeOf(model::TableKind kind) {
  const model::RecordType* type = model::FindRecordType(kind);
  if (type == nullptr) model::ThrowNoTable();
  return *type;
}

}  // namespace

EditHistory::EditHistory(model::ConfigStore* store, LocalEventLog* log)
    : store_(store), log_(log) {}

EditHistory::~EditHistory() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  pump_.Stop();
  if (request_store_ != nullptr && request_ != 0) {
    model::ConfigStore* store = std::exchange(request_store_, nullptr);
    store->Cancel(std::exchange(request_, 0));
  }
  current_id_ = 0;
  current_.reset();
}

int32_t EditHistory::Append(Kind kind, model::TableKind table, int32_t row_id, std::u16string text,
                            model::FieldValueList values, Outcome outcome) {
  const int32_t id = next_id_;
  next_id_ = next_id_ == INT32_MAX ? 1 : next_id_ + 1;
  queue_.push_back(std::make_unique<ChangeRecord>(ChangeRecord{
      kind, id, table, row_id, std::move(text), std::move(values), std::move(outcome)}));
  Schedule();
  return id;
}

int32_t EditHistory::RecordInsertRows(model::TableKind kind,
                                      std::span<const base::FieldValue> values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::FieldValueList list(TypeOf(kind));
  for (const base::FieldValue& value : values)
    list.Add(static_cast<uint8_t>(value.field_index), value.data, value.length);
  return Append(kInsert, kind, 0, u"Вставка", std::move(list));
}

int32_t EditHistory::RecordInsert(model::TableKind kind, const void* row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::RecordType& type = TypeOf(kind);
  const model::FieldDescriptor* name = type.FindField(model::FIELD_NAME);
  const model::FieldDescriptor* id = type.FindField(model::FIELD_ID);
  return Append(kInsert, kind, id ? model::GetInt32Field(*id, row) : 0,
                Described(u"Вставка", name ? model::GetFieldText(*name, row) : type.name()),
                model::RowFieldValues(type, row));
}

int32_t EditHistory::RecordEdit(model::TableKind kind, int32_t id,
                                std::span<const base::FieldValue> values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::FieldValueList list(TypeOf(kind));
  for (const base::FieldValue& value : values)
    list.Add(static_cast<uint8_t>(value.field_index), value.data, value.length);
  return Append(kEdit, kind, id, Described(u"Правка", model::GetObjectName(store_, kind, id)),
                std::move(list));
}

int32_t EditHistory::RecordEditRow(model::TableKind kind, const void* old_row,
                                   const void* new_row, Outcome outcome, Unknown unknown) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::RecordType& type = TypeOf(kind);
  model::FieldValueList changed = model::DiffRows(type, old_row, new_row);
  if (changed.values().empty()) return -1;
  const model::FieldDescriptor* id_field = type.FindField(model::FIELD_ID);
  const int32_t id = id_field ? model::GetInt32Field(*id_field, old_row) : 0;
  const int32_t record_id =
      Append(kEdit, kind, id, Described(u"Правка", model::GetObjectName(store_, kind, id)),
             std::move(changed), std::move(outcome));
  queue_.back()->unknown = std::move(unknown);
  return record_id;
}

int32_t EditHistory::RecordDelete(model::TableKind kind, int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return Append(kDelete, kind, id, Described(u"Удаление", model::GetObjectName(store_, kind, id)),
                model::FieldValueList(TypeOf(kind)));
}

void EditHistory::Schedule() { pump_.Start(0); }

void EditHistory::OnTick() {
  if (progress_ && progress_->IsCancelled()) {
    progress_.reset();
    if (in_flight()) AbandonCurrent(u"отменено, результат неизвестен", /*cancel=*/true);
    DropQueue();
  }
  busy_maximum_ = std::max(busy_maximum_, static_cast<int32_t>(queue_.size()));
  if (!busy()) {
    GoIdle();
    return;
  }
  const base::Ticks now = base::Ticks::Now();
  if (!busy_since_) busy_since_ = now;
  const int64_t busy_ms = now.DeltaMilliseconds(*busy_since_);
  // Not while the change in flight waits for a restored session: the
  // operator was told, and nothing is to be cancelled.
  if (!progress_ && progress_factory_ && busy_ms >= kProgressDelayMs && !current_unknown_) {
    progress_ = progress_factory_([this] { Schedule(); });
    if (progress_ && in_flight()) progress_->SetText(current_->text + u"...");
  }
  // The queue waits for the comparison of what a session's end left
  // unknown (OnConfigurationRead schedules the pump).
  if (!in_flight() && !queue_.empty() && (!unsettled_.empty() && Reachable())) {
    pump_.Stop();
    return;
  }
  if (!in_flight() && !queue_.empty()) {
    std::unique_ptr<ChangeRecord> record = std::move(queue_.front());
    queue_.pop_front();
    Send(std::move(record));
    // Refused or answered at once: the busy period ends here, so that the
    // next change starts one of its own rather than bringing up a display
    // left over from this one.
    if (!busy()) {
      GoIdle();
      return;
    }
  }
  // The bar counts what has left the queue, the record in flight included.
  if (progress_) {
    progress_->SetRange(busy_maximum_);
    progress_->SetPosition(busy_maximum_ - static_cast<int32_t>(queue_.size()));
  }
  // What wakes the pump next: a reply or a cancel (they schedule it), or
  // the moment the display is due.
  if (!in_flight() && !queue_.empty()) return;  // period 0: the next record now
  if (!progress_ && progress_factory_ && busy() && !current_unknown_) {
    pump_.Start(static_cast<uint32_t>(std::max<int64_t>(1, kProgressDelayMs - busy_ms)));
  } else {
    pump_.Stop();
  }
}

void EditHistory::GoIdle() {
  progress_.reset();
  busy_since_.reset();
  busy_maximum_ = 0;
  pump_.Stop();
}

void EditHistory::Tell(Outcome outcome, bool applied) {
  if (outcome) outcome(applied);
}

bool EditHistory::Reachable() const { return !link_check_ || link_check_(); }

void EditHistory::Send(std::unique_ptr<ChangeRecord> record) {
  if (!Reachable()) {
    RefuseUnreachable(*record);
    return;
  }
  const int32_t record_id = record->id;
  current_id_ = record_id;
  current_ = std::move(record);
  current_unknown_ = false;
  removal_names_.clear();
  if (progress_) progress_->SetText(current_->text + u"...");

  model::ConfigStore* store = store_;
  if (store == nullptr) {
    Settle(base::kResultAbort, nullptr);
    return;
  }
  const ChangeRecord& sent = *current_;
  int32_t request = 0;
  switch (sent.kind) {
    case kInsert:
      request = store->InsertRows(this, sent.table, sent.values.values(),
                                  [this, record_id](int32_t, base::StatusCode result, int32_t) {
                                    OnReply(record_id, result, nullptr);
                                  });
      break;
    case kEdit:
      request = store->UpdateRow(this, sent.table, sent.row_id, sent.values.values(),
                                 [this, record_id](int32_t, base::StatusCode result) {
                                   OnReply(record_id, result, nullptr);
                                 });
      break;
    case kDelete: {
      // The rows leave the mirror as the server removes them, maybe before
      // the reply arrives: their names are taken now.
      const model::RowRef object{sent.table, sent.row_id};
      std::set<model::RowRef> doomed{object};
      if (const model::ConfigTable* table = store->schema().FindTable(sent.table))
        store->CollectDependents(*table, sent.row_id, &doomed);
      for (const model::RowRef& ref : doomed)
        removal_names_[ref] = store->GetObjectName(ref.kind, ref.id);
      request = store->DeleteRows(
          this, sent.table, sent.row_id, true,
          [this, record_id](int32_t, base::StatusCode result,
                            const std::set<model::RowRef>& removed) {
            OnReply(record_id, result, &removed);
          });
      break;
    }
  }
  // A reply that came before the call returned leaves nothing in flight.
  if (current_id_ == record_id) {
    request_store_ = store;
    request_ = request;
  }
}

std::unique_ptr<EditHistory::ChangeRecord> EditHistory::TakeCurrent() {
  current_id_ = 0;
  request_ = 0;
  request_store_ = nullptr;
  current_unknown_ = false;
  removal_names_.clear();
  return std::move(current_);
}

void EditHistory::OnReply(int32_t record_id, base::StatusCode result,
                          const std::set<model::RowRef>* removed) {
  if (record_id != current_id_) return;
  // The store ends a request with an abort when no answer can come any more
  // (its session ended): the server may or may not have applied it.
  if (result == base::kResultAbort) {
    EndWithoutAnswer();
    return;
  }
  Settle(result, removed);
}

void EditHistory::Settle(base::StatusCode result, const std::set<model::RowRef>* removed) {
  // Told as unknown before: the answer is told whatever it is.
  const bool told_unknown = current_unknown_;
  std::map<model::RowRef, std::string> names = std::move(removal_names_);
  std::unique_ptr<ChangeRecord> record = TakeCurrent();
  Schedule();
  Tell(std::exchange(record->outcome, nullptr), result >= 0);
  if (result >= 0 && !show_write_ok_ && !told_unknown) return;
  std::u16string text = record->text + u": " + base::StatusText(result) + u".";
  if (removed != nullptr) {
    for (const model::RowRef& ref : *removed) {
      auto known = names.find(ref);
      text += u"\n";
      text += Wide(known != names.end() ? known->second
                                        : model::GetObjectName(store_, ref.kind, ref.id));
    }
  }
  Report(result < 0 ? 2 : 0, std::move(text));
}

void EditHistory::EndWithoutAnswer() {
  std::unique_ptr<ChangeRecord> record = TakeCurrent();
  Schedule();
  if (Unknown unknown = std::exchange(record->unknown, nullptr)) unknown();
  if (record->kind == kInsert) {
    // Nothing to compare a new row with: told once, never as not applied.
    Report(1, record->text + u": " + kInsertEndedOutcome + u".");
  } else {
    Report(1, record->text + u": " + kEndedOutcome + u".");
    unsettled_.push_back(std::move(record));
  }
  ShowRefusal(kUnknownText);
}

void EditHistory::OnRemoved(model::SubscriptionRegistry* registry, int32_t id) {
  // A request ends here without its reply only when its store cancels it
  // (the store going away); ours are cleared before we cancel them.
  if (request_ == 0 || id != request_ ||
      registry != static_cast<model::SubscriptionRegistry*>(request_store_))
    return;
  AbandonCurrent(u"результат неизвестен", /*cancel=*/false);
  Schedule();
}

void EditHistory::AbandonCurrent(const char16_t* outcome, bool cancel) {
  model::ConfigStore* store = request_store_;
  const int32_t request = request_;
  std::unique_ptr<ChangeRecord> record = TakeCurrent();
  if (cancel && store != nullptr && request != 0) store->Cancel(request);
  Report(1, record->text + u": " + outcome + u".");
  Tell(std::exchange(record->outcome, nullptr), false);
}

void EditHistory::DropQueue() {
  // Taken out first: what an outcome does finds the queue empty.
  std::deque<std::unique_ptr<ChangeRecord>> dropped;
  dropped.swap(queue_);
  for (const std::unique_ptr<ChangeRecord>& record : dropped) Tell(std::move(record->outcome), false);
}

void EditHistory::RefuseUnreachable(const ChangeRecord& record) {
  // What is queued behind it could not go either: refused with it, so that
  // nothing waits for the link and one box tells of them all.
  Report(2, record.text + u": " + kNotSentOutcome + u".");
  for (const std::unique_ptr<ChangeRecord>& queued : queue_)
    Report(2, queued->text + u": " + kNotSentOutcome + u".");
  Tell(record.outcome, false);
  DropQueue();
  ShowRefusal(kNotSentText);
}

void EditHistory::OnSessionBroken() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!in_flight() || current_unknown_) return;
  // The request stays: the restored session brings its answer.
  current_unknown_ = true;
  progress_.reset();
  Report(1, current_->text + u": " + kBrokenOutcome + u".");
  if (Unknown unknown = std::exchange(current_->unknown, nullptr)) unknown();
}

void EditHistory::OnSessionEnded() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A store that did not end the request itself: no answer comes now.
  if (in_flight()) {
    model::ConfigStore* store = request_store_;
    const int32_t request = request_;
    request_store_ = nullptr;
    request_ = 0;
    if (store != nullptr && request != 0) store->Cancel(request);
    EndWithoutAnswer();
  }
  if (!queue_.empty()) {
    for (const std::unique_ptr<ChangeRecord>& queued : queue_)
      Report(2, queued->text + u": " + kNotSentOutcome + u".");
    DropQueue();
    ShowRefusal(kLostText);
  }
  // The busy period ends here and the display with it, whatever the
  // outcomes did.
  if (!busy()) GoIdle();
  else Schedule();
}

void EditHistory::OnConfigurationRead() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Taken out first: what an outcome does finds the list empty.
  std::vector<std::unique_ptr<ChangeRecord>> unsettled;
  unsettled.swap(unsettled_);
  for (const std::unique_ptr<ChangeRecord>& record : unsettled) {
    const model::ConfigTable* table =
        store_ != nullptr ? store_->schema().FindTable(record->table) : nullptr;
    const void* row = table != nullptr ? table->FindRow(record->row_id) : nullptr;
    const bool applied =
        record->kind == kDelete ? row == nullptr : row != nullptr && RowHolds(*table, row, *record);
    Report(applied ? 0 : 2, record->text + u": " + (applied ? kFoundApplied : kFoundNotApplied) + u".");
    Tell(std::exchange(record->outcome, nullptr), applied);
  }
  Schedule();
}

bool EditHistory::RowHolds(const model::ConfigTable& table, const void* row,
                           const ChangeRecord& record) {
  const model::RecordType& type = table.type();
  std::vector<uint8_t> edited(static_cast<const uint8_t*>(row),
                              static_cast<const uint8_t*>(row) + type.record_size);
  for (const base::FieldValue& value : record.values.values()) {
    if (value.field_index >= type.fields.size()) return false;
    model::WriteField(type.fields[value.field_index], edited.data(), value.data, value.length);
  }
  return model::DiffRows(type, row, edited.data()).values().empty();
}

void EditHistory::ShowRefusal(const char* text) {
  if (std::find(box_texts_.begin(), box_texts_.end(), text) != box_texts_.end()) return;
  box_texts_.push_back(text);
  if (box_texts_.size() > 1) return;
  // The box runs a loop of its own: not inside the pump.
  base::IoMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(), [this] {
    std::string shown;
    for (const char* part : box_texts_) shown += (shown.empty() ? "" : "\n\n") + std::string(part);
    ShowMessage(shown, kNotSentCaption, MessageIcon::kError);
    box_texts_.clear();
  });
}

void EditHistory::Report(int32_t severity_class, std::u16string text) {
  if (log_ != nullptr) log_->Add(severity_class, std::move(text));
}

}  // namespace app
