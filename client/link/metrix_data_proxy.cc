/*
 * Carries item access and requests from the client to the server's service over one channel.
 * Control commands are tracked in operations_ and other requests in requests_, both keyed by a
 * wire id drawn from the connection, and an answer is looked up in the first and then the second.
 * A send that fails is reported through the same completion path as a server's answer, so callers
 * handle one kind of ending. Session changes take a separate route, from the connection's observer
 * to the cached items.
 */
#include "client/link/metrix_data_proxy.h"

#include <stdexcept>
#include <utility>

#include "client/link/client_connection.h"
#include "client/link/timed_data.h"
#include "common/base/message_loop.h"

namespace client {

MetrixDataProxy::MetrixDataProxy(ClientConnection* connection, base::LogTarget* log)
    : model::MetrixData(log),
      connection_(connection),
      log_(log),
      cache_(std::make_unique<model::ExpiringCache>()),
      channel_(this, "MetrixData", "", connection) {
  // The observer can be registered here because link_watch_, declared after channel_, is
  // constructed by the time the body runs.
  connection_->AddObserver(&link_watch_);
}

MetrixDataProxy::~MetrixDataProxy() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger()->Write("Destroying");
  // Outside calls are cut off first: no session change and no posted completion can reach the
  // object while it is taken apart. operations_ is emptied before AbortAll so that an OnRemoving
  // call made during it finds no entry and sends no cancel.
  connection_->RemoveObserver(&link_watch_);
  weak_factory_.InvalidateWeakPtrs();
  DestroyCache();
  operations_.clear();
  AbortAll();
}

model::ItemSubscriptionSet::Key MetrixDataProxy::Control(model::ItemSubscriptionSet* subscriber,
                                                         uint8_t kind, int32_t id, double value,
                                                         int32_t /*user_id*/, uint32_t flags) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The operation is created before sending so that a failure also has a key to complete. A
  // command that could not be sent is not entered in operations_, so withdrawing it sends no
  // cancel.
  const model::ItemSubscriptionSet::Key key = AddSubscription(subscriber);
  const int32_t request_id = connection_->NextRequestId();
  const base::StatusCode sent =
      SendRequest(model::kMetrixControl, request_id, kind, id, value, static_cast<int32_t>(flags));
  if (sent != 0) {
    CompleteSoon(key.id, sent);
  } else {
    operations_[request_id] = key.id;
  }
  return key;
}

model::Item* MetrixDataProxy::OpenItem(std::string_view address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!cache_) throw std::runtime_error("MetrixData is closed");
  // The store and event manager are read when the item is created, so both should be set before
  // the first item that needs them is opened.
  return cache_->Lookup(address, [&]() -> model::Item* {
    return new TimedData(std::string(address), connection_, store_, event_manager_, log_);
  });
}

int32_t MetrixDataProxy::LockItem(model::SubscriptionTarget* waiter, model::RowRef row,
                                  ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return StartRequest(waiter, std::move(callback), model::kMetrixUnlock,
                      static_cast<uint8_t>(row.kind), row.id);
}

int32_t MetrixDataProxy::RequestOperation(model::SubscriptionTarget* waiter,
                                          const std::string& text, int32_t code,
                                          std::span<const uint8_t> data,
                                          ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  base::Pickle block;
  // The size is tested before the cast to 32 bits; otherwise a span of 0x100000000 bytes would be
  // cut to a length of 0.
  if (data.size() > 0xFFFFFFFFu ||
      !block.Append(data.data(), static_cast<uint32_t>(data.size()))) {
    return requests_.Fail(waiter, std::move(callback), base::kResultInvalidArg);
  }
  return StartRequest(waiter, std::move(callback), model::kMetrixDeviceRequest, text, code, block);
}

void MetrixDataProxy::DestroyCache() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // reset() clears the pointer before deleting the cache, so code called back from an item's
  // destructor already sees it closed. A second call, as from the destructor, does nothing.
  cache_.reset();
}

void MetrixDataProxy::OnRemoving(uint32_t id) {
  // The map is keyed by request id, so the operation has to be searched for by value. One that was
  // already answered or aborted has no entry, and nothing is sent for it.
  for (auto it = operations_.begin(); it != operations_.end(); ++it) {
    if (it->second != id) continue;
    const int32_t request_id = it->first;
    operations_.erase(it);
    SendRequest(model::kMetrixCancel, request_id);
    return;
  }
}

bool MetrixDataProxy::OnMessageReceived(const base::Pickle& message) {
  if (message.type() != model::kMetrixDone) return false;
  base::HandleMessage<model::MetrixDoneParams>(
      message, [this](int32_t request_id, int32_t result) { OnDone(request_id, result); });
  return true;
}

void MetrixDataProxy::OnDone(int32_t request_id, base::StatusCode result) {
  // Commands first; the one counter keeps a request from having a
  // command's id anyway.
  if (auto it = operations_.find(request_id); it != operations_.end()) {
    // The id is copied and the entry erased before the subscriber is told, so a removal made from
    // its callback does not send a cancel for a command that has ended.
    const uint32_t operation = it->second;
    operations_.erase(it);
    CompleteSubscription(operation, result);
    return;
  }
  requests_.Complete(request_id, result);
}

void MetrixDataProxy::OnDisconnected() {
  // The server's handler is gone with the session: no answer comes.
  std::map<int32_t, uint32_t> operations;
  // Swapping leaves operations_ empty while subscribers are told, so a command they start or
  // remove cannot disturb this loop.
  operations.swap(operations_);
  for (const auto& [request_id, operation] : operations)
    CompleteSubscription(operation, base::kResultAbort);
  requests_.AbortAll();
}

void MetrixDataProxy::OnSessionState(int32_t error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!cache_) return;
  // Found again by name: a listener told of one item may open others.
  for (const std::string& name : cache_->Names()) {
    // Checked again on each pass because a listener told in the previous one may have called
    // DestroyCache. The cast below relies on OpenItem filling the cache with TimedData.
    if (!cache_) return;
    if (auto* item = static_cast<TimedData*>(cache_->Find(name))) item->OnLinkState(error != 0);
  }
}

template <class... Params>
base::StatusCode MetrixDataProxy::SendRequest(uint8_t type, int32_t request_id,
                                              const Params&... params) {
  // Tested first, since the header needs the handler id of a connected channel. A result of 0
  // means only that the message was handed to the channel; the outcome comes later through OnDone.
  if (!channel_.IsConnected()) return base::kResultAbort;
  base::Pickle message;
  if (!message.WriteHeader(channel_.remote_id(), type) ||
      !base::WriteParams(&message, request_id, params...)) {
    logger()->Printf("Request %d (message %u) cannot be written", request_id, type);
    return base::kResultInvalidArg;
  }
  channel_.Send(message);
  return 0;
}

template <class... Params>
int32_t MetrixDataProxy::StartRequest(model::SubscriptionTarget* waiter, ResultCallback callback,
                                      uint8_t type, const Params&... params) {
  const int32_t request_id = connection_->NextRequestId();
  const base::StatusCode sent = SendRequest(type, request_id, params...);
  // The caller gets a subscription id on either path, so a failed send is learned from the
  // callback and not from the return value.
  if (sent != 0) return requests_.Fail(waiter, std::move(callback), sent);
  return requests_.Add(request_id, waiter, std::move(callback));
}

void MetrixDataProxy::CompleteSoon(uint32_t operation, base::StatusCode result) {
  // Posting lets Control return the key before the subscriber hears the result. The subscriber may
  // withdraw the operation in between, hence the check inside the task.
  base::IoMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(), [this, operation, result] {
    if (HasSubscription(operation)) CompleteSubscription(operation, result);
  });
}

}  // namespace client
