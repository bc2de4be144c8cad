/*
 * Takes a client's requests off its channel, runs them in order and sends each answer when the
 * request ends. A message is dispatched at once or, behind a manual value or unlock still under
 * way, put in a line. Commands and device requests go through Submit, which ties the publisher's
 * operation to the request id; its end comes back through OnCompleted or OnRemoved. Unlocks are
 * kept in pending_ instead and end in their own callback. Whatever may free the line calls
 * ResumeLater, and the posted Resume then works through the line until something blocks again.
 */
#include "server/app/realtime/metrix_data_session.h"

#include <exception>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "common/base/string_util.h"
#include "common/model/item_path.h"
#include "common/model/row_ref.h"
#include "server/app/config/configuration_database.h"
#include "server/app/realtime/rt_data_provider.h"
#include "server/devices/device_scanner.h"

namespace server {

using base::StatusCode;

MetrixDataSession::MetrixDataSession(RtDataProvider* provider, model::ConfigStore* store,
                                     int32_t user_id)
    : provider_(provider), store_(store), user_id_(user_id) {}

MetrixDataSession::~MetrixDataSession() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The callbacks of pending unlocks capture this object, so they are cancelled before anything
  // else is taken down.
  pending_.CancelAll();
  // Forgotten first, so that the withdrawals below answer nothing.
  while (!requests().empty()) Forget(requests().begin()->first);
  UnsubscribeAll();
}

namespace {

// The request id that leads every request but a release.
std::optional<int32_t> RequestIdOf(const base::Pickle& message) {
  // Uses a reader of its own, so the message can still be unpacked in full later.
  base::PickleReader reader(message);
  int32_t request_id = 0;
  if (!base::ReadParam(&reader, &request_id)) return std::nullopt;
  return request_id;
}

}  // namespace

bool MetrixDataSession::OnMessageReceived(const base::Pickle& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (message.type()) {
    case model::kMetrixCancel:
      // A cancel never joins the line: its target may be waiting there, or may be the very request
      // the others wait behind.
      try {
        base::HandleMessage<model::MetrixCancelParams>(
            message, [this](uint32_t request_id) { Cancel(static_cast<int32_t>(request_id)); });
      } catch (StatusCode code) {
        log().Printf("error on message processing - %s", base::StatusTextA(code).c_str());
      } catch (const std::exception& e) {
        log().Printf("error on message processing - %s", e.what());
      }
      return true;
    case model::kMetrixUnlock:
    case model::kMetrixDeviceRequest:
    case model::kMetrixControl:
    case model::kMetrixParams:
      // The line counts even when nothing blocks any more: between the end of the blocking request
      // and the posted Resume, a new message would otherwise overtake those already waiting.
      if (!Blocked() && waiting_.empty()) {
        Dispatch(message);
        return true;
      }
      if (!Enqueue(message)) {
        log().Printf("Channel closed - more than %zu refused requests wait for their turn",
                     kMaxRefused);
        // Deletes this handler, which tells the client.
        if (host() != nullptr) host()->Delete(this);
        // The object may be gone here, so no member can be touched after the deletion.
        return false;
      }
      return true;
    default:
      // A release deletes this handler.
      return base::Stub::OnMessageReceived(message);
  }
}

bool MetrixDataSession::Enqueue(const base::Pickle& message) {
  // With 4095 whole requests waiting, one more fits by count, and the one after it becomes a
  // refusal. The byte bound is tested with the message's size, as there is no copy yet to measure.
  if (waiting_whole_ < kMaxWaiting && waiting_bytes_ + message.size() <= kMaxWaitingBytes) {
    Waiting waiting;
    if (waiting.message.Append(message.data(), message.size())) {
      // Counts what the copy really holds; Resume and Cancel subtract the same capacity, so all
      // three places must use one measure.
      waiting_bytes_ += waiting.message.capacity();
      ++waiting_whole_;
      waiting_.push_back(std::move(waiting));
      return true;
    }
    // A failed copy goes on below and is refused like a request past the bounds.
    log().Printf("Cannot keep message %u", message.type());
  }
  // A request without an id wants no answer, not even a refusal.
  const std::optional<int32_t> request_id = RequestIdOf(message);
  // The request is dropped; true only tells the caller to keep the channel open.
  if (!request_id || *request_id == 0) return true;
  if (waiting_refused_ >= kMaxRefused) return false;
  // Logged only when no refusal waits yet, so a flood of requests gives one line and not
  // thousands.
  if (waiting_refused_ == 0)
    log().Printf("Request %d (message %u) refused - %zu requests of %zu bytes wait already",
                 *request_id, message.type(), waiting_whole_, waiting_bytes_);
  // The message stays empty, which is how refused() tells this entry from a whole request.
  Waiting refusal;
  refusal.refused_id = *request_id;
  waiting_.push_back(std::move(refusal));
  ++waiting_refused_;
  return true;
}

void MetrixDataSession::Dispatch(const base::Pickle& message) {
  // An exception out of a request's own handling is answered there; one
  // that still escapes is logged and the message dropped.
  auto guarded = [this](auto&& read) {
    try {
      read();
    } catch (StatusCode code) {
      log().Printf("error on message processing - %s", base::StatusTextA(code).c_str());
    } catch (const std::exception& e) {
      log().Printf("error on message processing - %s", e.what());
    }
  };
  switch (message.type()) {
    case model::kMetrixUnlock:
      guarded([&] {
        base::HandleMessage<model::MetrixUnlockParams>(
            message, [this](uint32_t request_id, std::pair<uint8_t, uint32_t>&& row) {
              // The wire carries ids unsigned; the cast keeps the bits, so 0xFFFFFFFF arrives as
              // -1.
              Unlock(static_cast<int32_t>(request_id), row.first,
                     static_cast<int32_t>(row.second));
            });
      });
      return;
    case model::kMetrixDeviceRequest:
      guarded([&] {
        base::HandleMessage<model::MetrixDeviceRequestParams>(
            message,
            [this](uint32_t request_id, std::string&& text, int32_t code, base::Pickle&& data) {
              // The span borrows the bytes of `data`, which live only until this call returns.
              DeviceRequest(static_cast<int32_t>(request_id), text, code,
                            std::span<const uint8_t>(data.data(), data.size()));
            });
      });
      return;
    case model::kMetrixControl:
      guarded([&] {
        base::HandleMessage<model::MetrixControlParams>(
            message, [this](uint32_t request_id, std::pair<uint8_t, uint32_t>&& row, double value,
                            uint32_t flags) {
              Control(static_cast<int32_t>(request_id), row.first,
                      static_cast<int32_t>(row.second), value, flags);
            });
      });
      return;
    case model::kMetrixParams:
      guarded([&] {
        base::HandleMessage<model::MetrixParamsParams>(
            message, [this](uint32_t request_id, std::string&& text) {
              SetParams(static_cast<int32_t>(request_id), text);
            });
      });
      return;
    // Neither caller gets here, since only the four kinds above are dispatched or put in the line.
    default:
      return;
  }
}

bool MetrixDataSession::Blocked() const {
  // Neither marker has to be cleared when its request ends: a key no longer in requests(), or a
  // handle no longer in pending_, blocks nothing.
  return (blocking_value_ && requests().count(*blocking_value_) != 0) ||
         (blocking_unlock_ && pending_.Find(store_, *blocking_unlock_));
}

void MetrixDataSession::ResumeLater() {
  // One posted task is enough, as Resume empties the line as far as it can.
  if (resume_posted_ || waiting_.empty() || Blocked()) return;
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  // The flag is still false here, so a later call can try again.
  if (!loop) return;
  resume_posted_ = true;
  // Posted and not run here, because callers are in the middle of a completion or a cancel. The
  // weak pointer covers a session deleted before the task's turn.
  loop->PostTask(weak_factory_.GetWeakPtr(), [this] { Resume(); });
}

void MetrixDataSession::Resume() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  resume_posted_ = false;
  // Asked again after each request, since the one just run may block. With a command, an unlock
  // and a command in line, the first two run and the third waits if the unlock stays pending.
  while (!waiting_.empty() && !Blocked()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    if (next.refused()) {
      --waiting_refused_;
      Reply(next.refused_id, base::kResultFail);
      continue;
    }
    --waiting_whole_;
    waiting_bytes_ -= next.message.capacity();
    Dispatch(next.message);
  }
}

bool MetrixDataSession::CanControl() const {
  // Without a store, or without a row for the user, there is no right.
  const model::UserRecord* user = store_ != nullptr ? store_->FindUser(user_id_) : nullptr;
  return user != nullptr && (user->rights & kRightControl) != 0;
}

void MetrixDataSession::Control(int32_t request_id, uint8_t kind, int32_t row_id, double value,
                                uint32_t flags) {
  if (!CanControl()) return Refuse(model::kMetrixControl, request_id, base::kResultAccessDenied);
  // Before the tags are connected the provider refuses with kNotReady.
  const std::optional<Key> key = Submit(model::kMetrixControl, request_id, [&] {
    return provider_->Control(this, kind, row_id, value, user_id_, flags);
  });
  // Only a recorded operation holds up the line; a manual value that Submit has already answered
  // returns no key.
  if (key && (flags & model::kControlManual)) blocking_value_ = key;
}

void MetrixDataSession::DeviceRequest(int32_t request_id, const std::string& text, int32_t code,
                                      std::span<const uint8_t> data) {
  if (!CanControl())
    return Refuse(model::kMetrixDeviceRequest, request_id, base::kResultAccessDenied);
  devices::DeviceScanner* scanner = provider_->ready() ? provider_->device_scanner() : nullptr;
  if (scanner == nullptr) return Refuse(model::kMetrixDeviceRequest, request_id, kNotReady);
  // An interrogation or clock request names its device by a tag's channel
  // path ("{IEC_DEV.3!101}"); any other text reaches the root of the device
  // tree, which the device manager refuses.
  model::RowRef device;
  std::string item = text;
  const auto request = static_cast<uint32_t>(code);
  if ((request == devices::kRequestInterrogation || request == devices::kRequestClockSync) &&
      store_ != nullptr && !model::ParseDeviceItemPath(*store_, text, &device, &item)) {
    // Both outputs are set back, so nothing a failed parse left in them reaches the scanner.
    device = model::RowRef{};
    item = text;
  }
  Submit(model::kMetrixDeviceRequest, request_id,
         [&] { return scanner->ExecuteRequest(device, this, item, request, data); });
}

void MetrixDataSession::Unlock(int32_t request_id, uint8_t kind, int32_t row_id) {
  if (!CanControl()) return Refuse(model::kMetrixUnlock, request_id, base::kResultAccessDenied);
  // Request id 0 asks for no answer.
  auto answer = [this, request_id](StatusCode code) {
    if (request_id != 0) Reply(request_id, code);
  };
  int32_t handle;
  try {
    handle = provider_->Lock(
        &pending_, /*lock=*/false,
        [this](int32_t subscription, StatusCode status) {
          // The entry is looked up by its handle and holds the request id stored after Lock
          // returned.
          const std::optional<int32_t> request = pending_.Find(store_, subscription);
          if (request && *request != 0) Reply(*request, status);
          if (blocking_unlock_ == subscription) {
            // Cleared before ResumeLater: the entry can still be found in pending_ during this
            // callback, so Blocked would hold and no task would be posted.
            blocking_unlock_.reset();
            ResumeLater();
          }
        },
        kind, row_id);
  } catch (StatusCode code) {
    // 1 when the tag is not locked, kResultFail when the row is missing.
    return answer(code);
  } catch (const std::exception& e) {
    log().Printf("error on message processing - %s", e.what());
    return answer(base::kResultFail);
  }
  // The completion is posted, so it always finds the request id here.
  pending_.SetValue(store_, handle, request_id);
  // Set only after Lock has returned a handle; an unlock that throws is answered above and leaves
  // the line free.
  blocking_unlock_ = handle;
}

void MetrixDataSession::Cancel(int32_t request_id) {
  // One cancel withdraws at most one request. If the client used an id twice, the first match in
  // the line goes, ahead of a pending unlock, and that ahead of an operation under way.
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->refused()) {
      if (it->refused_id != request_id) continue;
      --waiting_refused_;
    } else {
      // A message whose id cannot be read compares unequal to every id and stays in the line.
      if (RequestIdOf(it->message) != request_id) continue;
      --waiting_whole_;
      waiting_bytes_ -= it->message.capacity();
    }
    waiting_.erase(it);
    return;
  }
  // blocking_unlock_ may keep the cancelled handle; Blocked no longer finds it in pending_.
  if (pending_.CancelFirstWithValue(request_id)) {
    ResumeLater();
    return;
  }
  const RequestMap::value_type* entry = FindByRequestId(request_id);
  if (entry == nullptr) return;
  // Forgotten before the withdrawal: a cancelled request is not answered.
  const Key key = entry->first;
  Forget(key);
  key.publisher->RemoveSubscription(key.id);
  ResumeLater();
}

void MetrixDataSession::SetParams(int32_t request_id, const std::string&) {
  // The text is a command word followed by "key=value" words; this server
  // knows no key, so none has an effect.
  if (request_id != 0) Reply(request_id, 0);
}

template <class Begin>
std::optional<model::ItemSubscriptionSet::Key> MetrixDataSession::Submit(int32_t kind,
                                                                         int32_t request_id,
                                                                         Begin&& begin) {
  // An operation can end inside begin(), before its key is known here. If the publisher completes
  // operation 7 during the call, OnCompleted notes its status in this map, and the lookup below
  // answers the request with it.
  std::map<Key, StatusCode> ended;
  Key key{};
  std::optional<StatusCode> failure;
  ended_early_ = &ended;
  try {
    key = begin();
  } catch (StatusCode code) {
    failure = code;
  } catch (const std::exception& e) {
    log().Printf("error on message processing - %s", e.what());
    failure = base::kResultFail;
  }
  // Both handlers above fall through to this line, so the pointer does not outlast the local map
  // after a failure either.
  ended_early_ = nullptr;
  // Answered at once: nothing is recorded.
  const auto answer = [&](StatusCode result) -> std::optional<Key> {
    Reply(request_id, result);
    return std::nullopt;
  };
  if (failure) return answer(*failure);
  // No operation: the request was done at once.
  if (key.publisher == nullptr) return answer(0);
  // Must come before the look at keys(): a completed operation has left the set too and would be
  // answered as aborted.
  if (auto it = ended.find(key); it != ended.end()) return answer(it->second);
  // Withdrawn before it could be recorded: it will never end.
  if (keys().count(key) == 0) return answer(base::kResultAbort);
  // A key can stand for one request only, so the request recorded first keeps it and this one
  // fails.
  if (requests().count(key) != 0) return answer(base::kResultFail);
  AddRequest(key, kind, request_id);
  return key;
}

void MetrixDataSession::OnCompleted(model::ItemPublisher* publisher, uint32_t id,
                                    StatusCode status) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only unknown keys are set aside; a request recorded earlier that ends while Submit runs is
  // completed the usual way.
  if (ended_early_ != nullptr && requests().count(Key{publisher, id}) == 0) {
    (*ended_early_)[Key{publisher, id}] = status;
    return;
  }
  RequestSubscriptionSet::OnCompleted(publisher, id, status);
  // Comes after the base has handled the entry, because Blocked goes by what requests() still
  // holds.
  ResumeLater();
}

void MetrixDataSession::OnRemoved(model::ItemPublisher* publisher, uint32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RequestSubscriptionSet::OnRemoved(publisher, id);
  // Not withdrawn by the client (its cancel forgets the entry first) but by
  // the publisher or another party: the request has ended without its
  // outcome, and the client still waits for one.
  const Key key{publisher, id};
  auto it = requests().find(key);
  // No entry also means an operation withdrawn while Submit is still starting it; Submit then
  // misses the key in keys() and sends the abort itself.
  if (it == requests().end()) return;
  // Read before Forget, which ends the entry the iterator points to.
  const int32_t request_id = it->second.request_id;
  Forget(key);
  Reply(request_id, base::kResultAbort);
  ResumeLater();
}

void MetrixDataSession::OnRequestCompleted(int32_t request_id, int32_t, StatusCode status) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reply(request_id, status);
}

// Progress is not passed on; the client hears only of a request's end.
void MetrixDataSession::OnRequestNotify(int32_t, int32_t, int32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void MetrixDataSession::Refuse(int32_t kind, int32_t request_id, StatusCode code) {
  log().Printf("Request %d (message %d) refused - %s", request_id, kind,
               base::StatusTextA(code).c_str());
  // An unlock with request id 0 wants no answer, not even a refusal.
  if (kind == model::kMetrixUnlock && request_id == 0) return;
  // The other kinds are answered even with request id 0.
  Reply(request_id, code);
}

void MetrixDataSession::Reply(int32_t request_id, StatusCode result) {
  base::Pickle message;
  // An answer that cannot be written is logged and lost; callers are not told and treat the
  // request as ended.
  if (!message.WriteHeader(remote_id(), model::kMetrixDone) ||
      !base::WriteParams(&message, request_id, static_cast<int32_t>(result))) {
    log().Printf("Cannot write the answer of request %d", request_id);
    return;
  }
  SendToPeer(std::move(message));
}

}  // namespace server
