// The server's channel over one logged-in Session: it owns the session,
// hears it as its listener, passes every received message to its delegate
// (the user session) as a view Pickle, tells the delegate when the session
// has closed for good, and sends the routed ends' messages.
//
// Inside a batch (IpcConnection::BeginBatch) the short messages given to
// Send wait in the channel, laid one behind another, and go to the session
// as runs of up to 64 of one size (one copy into its window and its output
// per run rather than a call chain per message): when the run is full, when
// a message of another size or any other send comes, and when the batch
// ends, which also has the session write what its pass has made so far. A
// sender may write a message straight into the run's room
// (IpcConnection::HoldingRoom) in place of a Send that would hold it.
//
// Thread contract: the session's thread only. The delegate is not owned; it
// may delete the channel (and with it the session) from inside either of its
// notifications.
#pragma once

#include <memory>
#include <string>

#include "common/base/ipc/route_map.h"
#include "common/base/ipc/session.h"

namespace base {

class SessionChannel : public IpcConnection, private TransportListener {
 public:
  // Takes the session and becomes its listener.
  explicit SessionChannel(std::unique_ptr<Session> session);
  // Deletes the session (closing its connection), without notifications.
  ~SessionChannel() override;
  SessionChannel(const SessionChannel&) = delete;
  SessionChannel& operator=(const SessionChannel&) = delete;

  // Hears OnMessageReceived for every message and OnDisconnected when the
  // session failed.
  void set_delegate(IpcListener* delegate) { delegate_ = delegate; }
  IpcListener* delegate() const { return delegate_; }

  // The session's open flag (established, also while it waits for a
  // restore).
  virtual bool IsOpen() const;
  // Writes the message to the session: its result, or throws kResultFail
  // (a StatusCode) when the session refuses it (inside a batch, a short one
  // is held: 0).
  int Send(const Pickle& message) override;
  // The same, the session keeping the message's own buffer.
  int SendOwned(Pickle message) override;
  // The same, the session keeping `shared` and copying only the first
  // fragment, with the routing id in place.
  int SendShared(int32_t routing_id, std::shared_ptr<const Pickle> shared) override;
  bool IsConnected() const override { return IsOpen(); }
  // The session's unsent data is over its bound (Session::congested).
  bool IsCongested() const override;
  void BeginBatch() override;
  // Hands the held run to the session and has it write what its pass has
  // made; throws kResultFail, after the write, when the session refused
  // the run.
  void EndBatch() override;
  // The session's name.
  std::string GetName() const;

  Session* session() const { return session_.get(); }
  // Gives the session back without a listener (a login refused after the
  // channel was made); the channel is then empty.
  std::unique_ptr<Session> ReleaseSession();

 private:
  // TransportListener, as the session's listener.
  void OnClosed(NetError error) override;
  void OnData(const uint8_t* data, uint32_t size) override;

  // Hands the held messages to the session as one run: false when it
  // refuses them.
  bool SendHeld();
  // SendHeld before another send; throws kResultFail on a refusal.
  void SendHeldFirst();
  // Starts an empty run of messages of `size` bytes at the front of held_,
  // which HoldingRoom fills as Send does.
  void OpenRun(uint32_t size);
  // Holds nothing more (outside a batch, without a session).
  void CloseRun();

  // The most messages held at once, and the longest one held: what the
  // session lays beside its packet header.
  static constexpr uint32_t kHeldCount = 64;
  static constexpr uint32_t kHeldSize = SessionBatch::kInlineFragmentSize;

  IpcListener* delegate_ = nullptr;
  std::unique_ptr<Session> session_;
  // Batches begun and not yet ended.
  int batch_depth_ = 0;
  // The held messages, each held_size_ bytes, one behind another in held_
  // (kHeldCount * kHeldSize bytes, made with the first batch) up to
  // holding_next(); held_size_ is 0 while no run is open.
  uint32_t held_size_ = 0;
  std::unique_ptr<uint8_t[]> held_;
};

}  // namespace base
