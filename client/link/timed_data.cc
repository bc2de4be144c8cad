/*
 * Keeps an item's current value, history and outages in step with the server and tells the item's
 * links what changed. Once connected, it sends the from-time the links ask for; answers arrive in
 * OnMessageReceived and go to OnHistory, OnLate or OnCurrent, which store first and notify
 * afterwards. A broken or lost link marks the current value until a restore or a new value
 * replaces it. Refusal, deletion and removal of the bound row meet in EndSoon, after which ending_
 * shuts out further data.
 */
#include "client/link/timed_data.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "client/link/client_connection.h"
#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/model/config_store.h"
#include "common/model/tvq_wire.h"

namespace client {
namespace {

// kNever is a mark, not a date, so it is caught before formatting.
std::string TimeText(base::FileTime time) {
  return time == model::kNever ? "Current" : base::FormatFileTime(time);
}

}  // namespace

TimedData::TimedData(std::string path, ClientConnection* connection,
                     const model::ConfigStore* store, model::EventManager* events,
                     base::LogTarget* log)
    : path_(std::move(path)),
      store_(store),
      logger_(log),
      event_manager_(events ? events->GetWeakPtr() : nullptr),
      channel_(this, "TimedData", path_, connection) {
  logger_.SetPrefix("TimedData:" + path_);
  model::TVQ offline;
  offline.qualifier = model::QUALITY_OFFLINE;
  SetValue(offline);
  if (store_ != nullptr) {
    // A path that names no row gives a null reference and leaves the item unbound.
    const model::RowRef ref = store_->ParseObjectPath(path_);
    if (!ref.is_null()) Bind(store_->FindObjectNode(ref.kind, ref.id));
  }
}

TimedData::~TimedData() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A close posted by EndSoon may still be waiting, so its pointer is cut first. Bind(nullptr)
  // then takes this object off the node and the event manager, which would otherwise keep calling
  // it.
  weak_factory_.InvalidateWeakPtrs();
  Bind(nullptr);
}

std::string TimedData::GetText(bool) const { return path_; }

std::string TimedData::GetDisplayText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The order of the checks matters: a bound row's name wins whatever the channel does, and
  // connecting comes before failed, so an unbound item that lost its value shows kUpdatingText
  // while it reconnects.
  if (bound_node_)
    return model::GetObjectName(store_, bound_node_->ref().kind, bound_node_->ref().id);
  if (channel_.state() == ServiceChannel::kConnecting) return kUpdatingText;
  if (current().qualifier & model::QUALITY_FAILED) return model::kUnknownName;
  return path_;
}

model::RowRef TimedData::GetRowRef() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return bound_node_ ? bound_node_->ref() : model::RowRef{};
}

model::TVQ TimedData::GetValueAt(base::FileTime t) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (history_from() == model::kNever) return current().time <= t ? current() : model::TVQ{};
  const auto& entries = history();
  // The first entry later than `t`; the one before it is in force. With entries at 100, 200 and
  // 300, 299 finds 300 and steps back to 200, while 99 finds the first entry and has nothing
  // before it.
  auto after = entries.upper_bound(t);
  if (after == entries.begin()) return model::TVQ{};
  return std::prev(after)->second;
}

void TimedData::LoadHistory() {
  // Returns without recording the from-time, so one asked for while disconnected still counts as
  // new when OnConnected calls this again.
  if (!channel_.IsConnected() || ending_) return;
  const base::FileTime from = history_from();
  if (from == last_requested_from_) return;
  // A request for more, or for none; a from-time moving on (a graph's axis
  // scrolling) is routine and goes unlogged, but it goes: the server lets
  // go of what it kept for it.
  if (from < last_requested_from_ || from == model::kNever)
    logger_.Printf("From %s", TimeText(from).c_str());
  last_requested_from_ = from;
  base::Pickle message;
  if (!message.WriteHeader(channel_.remote_id(), model::kTimedDataUpdate) ||
      !base::WriteParam(&message, static_cast<uint64_t>(from))) {
    return;
  }
  channel_.Send(message);
}

// Once the item is ending, data messages are still claimed with true but their contents are
// dropped. The messages that end it need no such check, as EndSoon makes its own.
bool TimedData::OnMessageReceived(const base::Pickle& message) {
  switch (message.type()) {
    case model::kTimedDataHistory:
      if (!ending_) {
        base::HandleMessage<model::TimedDataHistoryParams>(
            message,
            [this](uint64_t from, std::vector<model::TVQ>&& values) { OnHistory(from, values); });
      }
      return true;
    case model::kTimedDataLate:
      if (!ending_) {
        base::HandleMessage<model::TimedDataLateParams>(
            message, [this](std::vector<model::TVQ>&& values) { OnLate(values); });
      }
      return true;
    case model::kTimedDataCurrent:
      if (!ending_) {
        base::HandleMessage<model::TimedDataCurrentParams>(
            message, [this](uint8_t state, base::Pickle&& block) { OnCurrent(state, block); });
      }
      return true;
    case base::kConnectFailedMessageType:
      base::HandleTypedMessage<int32_t>(message, [this](int32_t result) {
        logger_.Printf("Connect error %s", base::StatusTextA(result).c_str());
        EndSoon(kChangeRefused);
      });
      return true;
    case model::kTimedDataClosed:
      logger_.Write("Deleted");
      EndSoon();
      return true;
    default:
      return false;
  }
}

void TimedData::OnConnected() {
  logger_.Write("Connected");
  set_history_complete_from(model::kNever);
  // What the last connection was told does not count for this one. With kNever here, LoadHistory
  // sends any real from-time again and sends nothing when no link asks.
  last_requested_from_ = model::kNever;
  LoadHistory();
}

void TimedData::OnLinkState(bool broken) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A second break must not get through: unmarked_ would then take the value already marked stale,
  // and the restore would leave the mark on. A restore after OnCurrent or OnDisconnected cleared
  // the flag is ignored too, so it cannot bring back an older value.
  if (broken == link_marked_ || ending_) return;
  link_marked_ = broken;
  model::TVQ shown = current();
  if (broken) {
    unmarked_ = shown;
    shown.qualifier |= model::QUALITY_STALE;
  } else {
    shown = unmarked_;
  }
  if (!SetValue(shown)) return;
  // The mark is the link's, not the server's: the history keeps the value
  // as the server sent it.
  auto entry = mutable_history().find(unmarked_.time);
  // Only an entry that carries the marked qualifier is put back; another record held for the same
  // time stays.
  if (broken && entry != mutable_history().end() && entry->second.qualifier == shown.qualifier)
    entry->second = unmarked_;
  NotifyChange(model::kChangeValue);
}

void TimedData::OnDisconnected() {
  logger_.Write("Disconnected");
  link_marked_ = false;
  // The value in force is not known to hold past the loss: the server may
  // restart without it.
  const bool began = BeginOutage(base::FileTimeNow());
  // The other quality bits are kept, so a value marked stale (0x80) before the loss becomes 0xC0.
  model::TVQ failed = current();
  failed.qualifier |= model::QUALITY_FAILED;
  // SetValue stands first so that it runs even when an outage began; one notification covers both.
  if (SetValue(failed) || began) NotifyChange(model::kChangeValue);
}

void TimedData::OnHistory(base::FileTime from, const std::vector<model::TVQ>& values) {
  logger_.Printf("Ready from=[%s] value_count=%u", TimeText(from).c_str(),
                 static_cast<unsigned>(values.size()));
  // Only what the links ask for now: they may have moved on meanwhile.
  TakeHistory(from, values);
  NotifyHistoryReset();
}

void TimedData::OnLate(const std::vector<model::TVQ>& values) {
  std::vector<model::TVQ> stored;
  // StoreHistory turns down a record collected earlier than the one held. With 300 held as
  // collected at 30, late records for 300 (collected at 29), 250 and 150 leave two, told as 150,
  // 250.
  for (const model::TVQ& value : values)
    if (AsksFor(value.time) && StoreHistory(value)) stored.push_back(value);
  if (stored.empty()) return;
  // The links expect their values in time order.
  std::stable_sort(stored.begin(), stored.end(),
                   [](const model::TVQ& a, const model::TVQ& b) { return a.time < b.time; });
  NotifyValues(stored);
}

void TimedData::OnCurrent(uint8_t state, const base::Pickle& block) {
  if (state == model::kTimedDataValueState) {
    model::TVQ value;
    // An unreadable block changes nothing: the old value and any open outage stay, and no link is
    // told.
    if (!model::ReadTimedDataCurrent(block, &value)) {
      logger_.Write("Can't demarshal current value");
      return;
    }
    // The new value replaces the marked one; with the flag left set, a later restore would write
    // unmarked_ over it.
    link_marked_ = false;
    SetValue(value);
    EndOutage(base::FileTimeNow(), &value);
  } else {
    // The server answered without a value, so the outage ends but no value resumes.
    EndOutage(base::FileTimeNow(), nullptr);
  }
  // The state byte itself serves as the change mask.
  NotifyChange(state);
}

// Leaves the old node before taking the new one. The old node must still be alive here, since its
// ref() is needed to leave the event state.
void TimedData::Bind(model::ObjectTreeNode* node) {
  if (bound_node_) {
    if (event_manager_) event_manager_->RemoveStateObserver(bound_node_->ref(), this);
    bound_node_->RemoveObserver(this);
  }
  bound_node_ = node;
  if (!node) return;
  node->AddObserver(this);
  if (event_manager_) {
    event_manager_->AddStateObserver(node->ref(), this);
    // The observer hears only of later changes, so the flag's starting value is read here.
    set_event_flag(event_manager_->HasUnacknowledged(node->ref()));
  }
}

// The first call decides how the item ends: if a refusal is followed by a deletion, the links
// still get the refusal's mask. It needs a message loop on the calling thread.
void TimedData::EndSoon(uint32_t refused_mask) {
  if (ending_) return;
  ending_ = true;
  base::IoMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(), [this, refused_mask] {
    if (refused_mask != 0)
      CloseWithChange(refused_mask);
    else
      Close();
  });
}

void TimedData::OnObjectRemoved(model::ObjectTreeNode* node) {
  // Only the bound row itself: rows below it may go without ending it.
  if (node != bound_node_) return;
  logger_.Write("Deleted");
  // Unbinds now, not at the posted close: the destructor calls Bind(nullptr) too, and the node may
  // be gone by then.
  Bind(nullptr);
  EndSoon();
}

void TimedData::OnObjectChanged(model::ObjectTreeNode*) { NotifyChange(1); }

void TimedData::OnObjectChanged2(model::ObjectTreeNode*, const base::RowChange& change) {
  // Two notifications: a listener of the first must not end the item
  // before the second.
  KeepAlive hold(this);
  // A change of LOCKED is told as a value change although current() stays the same.
  if (change.HasField(model::FIELD_LOCKED)) NotifyChange(model::kChangeValue);
  NotifySourceRowChanged(change);
}

void TimedData::OnEventStateChanged(model::EventState* state, model::RowRef) {
  // Set before notifying, so a listener that reads the flag sees the new state.
  set_event_flag(state->has_events());
  NotifyState(state);
}

}  // namespace client
