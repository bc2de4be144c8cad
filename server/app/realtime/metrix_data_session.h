// The server's side of the "MetrixData" service: a client's channel for
// requests that act on the field and on tags. A client connects it once per
// login; every request carries a request id of the client's choosing and is
// answered, when it ends, with message 4 (done).
//
// Messages to the handler (routing id = the handler's id):
//   3   cancel   int32 request: withdraws that request, without an answer
//   21  unlock   int32 request; uint8 kind; int32 row id
//   27  device   int32 request; string text; int32 request code; blob data:
//                a raw device request
//   32  control  int32 request; uint8 kind; int32 row id; double value;
//                int32 flags (0x1 select, 0x2 manual value, 0x4 with 0x2:
//                lock the tag first): a control command or a manual value
//   35  params   int32 request; string text: "word key=value ...", which
//                changes nothing
//   2   release  the handler is deleted
// Message to the client (routing id = its endpoint's id):
//   4   done     int32 request; int32 result (0 success, 1 S_FALSE,
//                negative a failure)
//
// Every request whose parameters could be read gets exactly one 4: when its
// operation ends (0x80004004 when the operation is withdrawn by another
// party than the client), or at once when it is refused or fails (a failure
// without a result code is logged and answered with 0x80004005). Exceptions:
// an unlock and a parameter text with request id 0 are never answered, and
// a request the client cancels (3) is not answered. Control commands, manual
// values, unlocks and device requests need the control right (RIGHTS bit 1)
// of the session's user as the USER table holds it at that moment; a
// refusal is 0x80070005 and nothing happens. Until the data provider has
// connected its tags and devices, commands, unlocks and device requests fail
// at once with its kNotReady. A connection that goes away withdraws what it
// still waits for: commands in flight are cancelled (a tracked command is
// journalled as aborted) and no answer is sent for them.
//
// A request acts only on what is stored, and the channel's requests act in
// the order they came: while a manual value or an unlock of the channel is
// under way (its lock or unlock waits for the configuration file, then its
// value is applied), the requests that come after it wait, unread, and are
// taken in their order once it has been answered. A cancel of a waiting
// request drops it unanswered. Commands carried out by a device are
// answered when the device is done, which may be after later requests.
//
// The waiting requests are bounded: at most kMaxWaiting of them, of at most
// kMaxWaitingBytes together (a request may be as large as a session
// message, 128 MB), wait whole. A request past either bound is refused:
// the refusal (0x80004005) takes the request's place in the line and holds
// only its id, so that the answers still follow the requests' order. At
// most kMaxRefused refusals wait; a channel that goes past that is closed
// (released, with a log line) and what it waited for is dropped unanswered.
//
// Thread contract: "Main" only. The handler is owned by the user session's
// StubHost; the data provider and the configuration store outlive it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "common/base/ipc/pickle.h"
#include "common/base/ipc/stub.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/base/weak_ptr.h"
#include "common/model/config_store.h"
#include "common/model/metrix_data_wire.h"
#include "common/model/request_subscription_set.h"
#include "common/model/pending_request_registry.h"

namespace server {

class RtDataProvider;

class MetrixDataSession : public base::Stub, public model::RequestSubscriptionSet {
 public:
  static constexpr size_t kMaxWaiting = 4096;
  static constexpr size_t kMaxWaitingBytes = size_t{16} << 20;
  static constexpr size_t kMaxRefused = 4 * kMaxWaiting;

  // `store`: the configuration, which holds the users' rights and takes the
  // unlocks. `user_id`: the session's user. Neither pointer is owned.
  MetrixDataSession(RtDataProvider* provider, model::ConfigStore* store, int32_t user_id);
  // Cancels the pending unlocks and withdraws the operations still held;
  // nothing is answered for them.
  ~MetrixDataSession() override;

  // True for 3, 21, 27, 32 and 35, false when the handler closed itself (a
  // channel past its bounds); a release (2) deletes the handler.
  bool OnMessageReceived(const base::Pickle& message) override;

 private:
  // RequestSubscriptionSet.
  void OnCompleted(model::ItemPublisher* publisher, uint32_t id,
                   base::StatusCode status) override;
  void OnRemoved(model::ItemPublisher* publisher, uint32_t id) override;
  void OnRequestCompleted(int32_t request_id, int32_t kind, base::StatusCode status) override;
  void OnRequestNotify(int32_t request_id, int32_t kind, int32_t status) override;

  void Control(int32_t request_id, uint8_t kind, int32_t row_id, double value, uint32_t flags);
  void DeviceRequest(int32_t request_id, const std::string& text, int32_t code,
                     std::span<const uint8_t> data);
  void Unlock(int32_t request_id, uint8_t kind, int32_t row_id);
  void Cancel(int32_t request_id);
  void SetParams(int32_t request_id, const std::string& text);

  // Runs `begin`, which asks a publisher for the request's operation and
  // returns its key, and records the request under that key. An operation
  // that ended already (no key, or one that ended inside the call) is
  // answered at once, as is a failure thrown by `begin`.
  // Returns the key recorded, or nothing when the request was answered.
  template <class Begin>
  std::optional<Key> Submit(int32_t kind, int32_t request_id, Begin&& begin);
  // The control right of the session's user, now.
  bool CanControl() const;
  // Answers a request that is refused before anything happens.
  void Refuse(int32_t kind, int32_t request_id, base::StatusCode code);
  // Sends 4; a failure to send is logged.
  void Reply(int32_t request_id, base::StatusCode result);
  // Reads and runs one request (21, 27, 32 or 35).
  void Dispatch(const base::Pickle& message);
  // Puts a request that came while one blocked into the line, whole or as
  // its refusal; false when the channel has to close.
  bool Enqueue(const base::Pickle& message);
  // A manual value or an unlock of this channel is under way.
  bool Blocked() const;
  // Runs the waiting requests once nothing blocks them, in a task of its own.
  void ResumeLater();
  void Resume();

  RtDataProvider* const provider_;
  model::ConfigStore* const store_;
  const int32_t user_id_;
  // The unlocks waiting for the configuration store, with their request ids.
  model::PendingRequestRegistry pending_;
  // Set while Submit waits for a publisher: operations of this handler that
  // end before their key is known, with their status.
  std::map<Key, base::StatusCode>* ended_early_ = nullptr;
  // The request the others wait behind: a manual value's operation, or an
  // unlock's subscription in pending_.
  std::optional<Key> blocking_value_;
  std::optional<int32_t> blocking_unlock_;
  // A request that came while one blocked: the message, or only the id of
  // a request refused for the line's bounds.
  struct Waiting {
    base::Pickle message;  // empty for a refusal
    int32_t refused_id = 0;
    bool refused() const { return message.size() == 0; }
  };
  // The requests that came while one blocked, in their order, and what
  // they hold.
  std::deque<Waiting> waiting_;
  size_t waiting_whole_ = 0;
  size_t waiting_bytes_ = 0;
  size_t waiting_refused_ = 0;
  bool resume_posted_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<MetrixDataSession> weak_factory_{this};
};

}  // namespace server
