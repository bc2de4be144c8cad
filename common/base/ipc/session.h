// The session: a message-oriented transport that carries the IPC messages of
// the services between the two programs over one lower transport (TCP, in
// principle any), and keeps the conversation alive across short breaks.
//
// On top of the framed packets of session_packets.h it adds a login (the
// connecting side sends user name, password and force flag; the accepting
// side answers with a session id, the user's id and rights), messages cut
// into fragments of at most 960 bytes with 16-bit sequence numbers, a window
// of at most 50 unacknowledged fragments, acknowledgements carried by every
// data packet and otherwise sent by the 50 ms timer (after 8 fragments, or
// 1000 ms after the first unacknowledged one), and restoration: after a break
// the connecting side reconnects every 1000 ms and asks for its session by
// id, and both sides resend what was not acknowledged.
//
// A Session made with the public constructor is the connecting side: give it
// a transport, the login, a listener (and a recovery observer), then Open.
// The accepting side's sessions are children made by a ListeningSession
// (listening_session.h) for each accepted connection.
//
// Every packet is accepted only on the side and in the state it belongs to;
// anything else fails the session. Reassembled messages and the bytes queued
// for sending are bounded (SessionLimits), and a child that does not log in
// within the time limit is closed. The connecting side gives up on a create
// or restore request that is not answered within the same limit
// (ERR_TIMED_OUT), as on a broken connection.
//
// Over a stream (the lower transport is a stream adapter) the packets that a
// pass of the loop produces go out together at the end of the pass, in
// order, in one gathered write: the data packets take the acknowledgement
// of that moment, so an acknowledgement packet goes out only when no data
// carries it, at most one per pass (after the 8th unacknowledged fragment,
// or on the timer as above). One exception: when an acknowledgement lets
// queued fragments into the window, what the batch holds goes at the end of
// that read (every packet of the read taken), as an owner's WriteNow would
// have it, so that the peer does not wait for the reads of every other
// connection of the pass. Over a message-oriented lower transport each
// packet is written as it is made. A message is kept once, as Send took it:
// its fragments point into it until they are acknowledged, and the write
// takes them from there.
//
// The session composes its parts, each testable alone: the handshake
// (session_handshake.h: where the login stands and which packets it takes),
// the send window (session_send_window.h: fragments, the queue, the window
// of 50 and what acknowledgements take out of it), the receiver
// (session_receiver.h: sequence, acknowledgement count, reassembly) and,
// over a stream, the batch of a pass (session_batch.h). The session itself
// holds the connection: reconnection, restoration, failures and the
// listener's notifications.
//
// The listener hears OnOpened when the connecting side is established,
// OnData for each whole message and OnClosed when the session fails for good;
// the recovery observer hears of breaks and restorations of an established
// session. Both may close or delete the session from inside any
// notification. Nothing is reported from inside Open, Send, Write,
// SetTransport or a batch's write (SessionChannel): failures met there are
// reported on a later turn of the loop.
//
// Thread contract: a session, its lower transport, its listener and its
// observer belong to the thread that makes it; its timer runs on that
// thread's loop, which must exist when the session is made and outlive it.
// The listener, the recovery observer and the logger are not owned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/ipc/pickle.h"
#include "common/base/net/byte_cursor.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/ipc/session_batch.h"
#include "common/base/ipc/session_handshake.h"
#include "common/base/ipc/session_packets.h"
#include "common/base/ipc/session_receiver.h"
#include "common/base/ipc/session_send_window.h"
#include "common/base/ticks.h"
#include "common/base/net/transport.h"
#include "common/base/weak_ptr.h"

namespace base {

class ListeningSession;

// Hears of the breaks and restorations of an established session.
class SessionRecoveryObserver {
 public:
  virtual ~SessionRecoveryObserver();
  // The session was restored on a new connection.
  virtual void OnSessionRecovered() = 0;
  // The connection of an established session broke (or a reconnection
  // failed); the session stays established and tries again.
  virtual void OnRecoverableError(NetError error) = 0;
};

// Bounds on what a peer can make a session hold. The defaults are far above
// real traffic: a snapshot of a large table is one message of tens of MB.
struct SessionLimits {
  // The largest message reassembled from fragments (and accepted by Send).
  uint32_t max_message_size = 128u << 20;
  // The most bytes of messages waiting for the window; passing it fails the
  // session with ERR_CONNECTION_CLOSED.
  uint64_t max_queued_bytes = 256ull << 20;
  // How long an accepted connection may take to create or restore a session,
  // and how long the connecting side waits for the answer to its request.
  uint32_t login_timeout_ms = 30000;
  // The bound on a session's unsent data (the bytes of the fragments waiting
  // for the window, and what each costs to keep). Over it the session is
  // congested (congested()) until it is down to half: the owner then holds
  // back what a later message supersedes. Nothing is refused for it. Both
  // turns are logged ("The peer is behind", "The peer has caught up").
  uint64_t congestion_bytes = 4ull << 20;
  // An accepted session that stays congested this long without the peer
  // acknowledging anything is closed (ERR_TIMED_OUT).
  uint32_t congestion_timeout_ms = 60000;
  // How long an established accepted session whose connection broke waits
  // for a restore before it ends (ERR_TIMED_OUT), as if released.
  uint32_t restore_timeout_ms = 90000;
};

class Session : public Transport, private TransportListener, private PassEndHandler {
 public:
  using State = SessionHandshake::State;
  static constexpr State kClosed = SessionHandshake::kClosed;
  static constexpr State kOpening = SessionHandshake::kOpening;
  static constexpr State kEstablished = SessionHandshake::kEstablished;

  static constexpr uint32_t kWindowSize = SessionSendWindow::kWindowSize;
  static constexpr uint32_t kAckAfterFragments = 8;
  static constexpr uint32_t kAckDelayMs = 1000;
  static constexpr uint32_t kTimerPeriodMs = 50;
  static constexpr uint32_t kReconnectIntervalMs = 1000;

  // The connecting side, closed, with the null logger. Starts the 50 ms
  // timer on the calling thread's loop (std::logic_error without one).
  Session();
  // Closes without telling the listener; an established child leaves its
  // listening session.
  ~Session() override;

  // Attaches the lower transport, taking it; a stream is wrapped in a stream
  // adapter with a PacketFramer. The current one is detached first (a close
  // request goes out on it when it is still open) and deleted.
  void SetTransport(std::unique_ptr<Transport> transport);
  Transport* transport() const { return lower_.get(); }

  // The login of the connecting side, set before Open: UTF-8 texts with a
  // Windows-1251 form of up to 255 bytes each (what goes out).
  void set_user_name(std::string name) { user_name_ = std::move(name); }
  void set_password(std::string password) { password_ = std::move(password); }
  void set_force(bool force) { force_ = force; }
  const std::string& user_name() const { return user_name_; }
  bool force() const { return force_; }
  void set_recovery_observer(SessionRecoveryObserver* observer) { recovery_observer_ = observer; }
  void set_limits(const SessionLimits& limits) { limits_ = limits; }
  const SessionLimits& limits() const { return limits_; }

  // Connecting side only: logs "Open session", starts a new session (fresh
  // sequence numbers and queues) and connects the lower transport. 0, or
  // ERR_INVALID_HANDLE without a transport, ERR_INVALID_ARGUMENT for a user
  // name or password with no Windows-1251 form or over 255 bytes in it,
  // ERR_UNEXPECTED for a child or a session
  // that is not closed.
  NetError Open() override;
  // Ends the session without telling the listener; an established child
  // leaves its listening session. What was queued is dropped.
  void Close() override;
  // Ends the session as a log-out does: the connecting side first sends a
  // close request on its open connection (after what this pass queued), so
  // the peer ends the session at once instead of waiting for a restore;
  // then as Close.
  void LogOut();
  // Always ERR_NOT_IMPLEMENTED: messages arrive only through OnData.
  int Read(uint8_t* buffer, uint32_t size) override;
  // Send.
  int Write(const uint8_t* data, uint32_t size) override;
  // "Session".
  std::string GetName() const override;
  bool IsMessageOriented() const override { return true; }
  Session* AsSession() override { return this; }

  // Queues one message (any size up to max_message_size, an empty one
  // included) and sends what the window allows; the caller keeps its bytes.
  // 0, or: ERR_CONNECTION_CLOSED when the session is closed, or when the
  // queue would pass its bound (the session then fails, reported on a later
  // turn); ERR_MSG_TOO_BIG for a message over the limit (nothing queued).
  NetError Send(const uint8_t* data, uint32_t size);
  // The same for a message the caller gives up: its buffer is queued as it
  // is, without a copy (a view's bytes are copied). A refused message is
  // dropped.
  NetError Send(Pickle message);
  // The same for a message that many sends share (a large one, built once):
  // its bytes are `shared`'s with the first head.size() given by `head`
  // instead (a routing id). Only the first fragment is copied; the others
  // keep `shared`, which is never written.
  NetError SendShared(Pickle head, std::shared_ptr<const Pickle> shared);
  // Set by the owner of a listening session while it accepts a login.
  void SetUser(int32_t user_id, int32_t rights) {
    user_id_ = user_id;
    rights_ = rights;
  }
  int32_t user_id() const { return user_id_; }
  int32_t rights() const { return rights_; }
  const Guid& session_id() const { return session_id_; }
  State state() const { return handshake_.state(); }
  bool is_child() const { return child_; }

  // Statistics; packets are counted with their 2-byte length.
  uint32_t bytes_in() const { return bytes_in_; }
  uint32_t bytes_out() const { return bytes_out_; }
  uint32_t packets_in() const { return packets_in_; }
  uint32_t packets_out() const { return packets_out_; }
  // Fragments waiting for the window, and the bytes they hold.
  size_t queued_fragments() const { return sending_.queued_fragments(); }
  uint64_t queued_bytes() const { return sending_.queued_bytes(); }
  // Fragments sent and not yet acknowledged.
  size_t unacknowledged_fragments() const { return sending_.window_size(); }
  // What the unsent fragments cost: their bytes and a share for keeping each.
  uint64_t queued_cost() const { return sending_.queued_cost(); }
  // The unsent data has passed SessionLimits::congestion_bytes and is not yet
  // down to half of it.
  bool congested() const { return congested_; }
  // An established accepted session whose connection broke, waiting for a
  // restore.
  bool waiting_for_restore() const { return lost_; }

 private:
  friend class ListeningSession;
  // Hands on the batches of its routed ends (SendRun, WriteNow).
  friend class SessionChannel;
  using Fragment = SessionSendWindow::Fragment;

  // Send of `count` messages of `size` bytes each (1 to 128), laid one
  // behind another at `data`, in order: for an owner that makes many short
  // messages at once. 0, or Send's error for the first message refused (the
  // ones before it are queued).
  NetError SendRun(const uint8_t* data, uint32_t size, uint32_t count);
  // Over a stream: writes what this pass has made for the peer now instead
  // of at the end of the pass, for an owner that has sent the last of its
  // pass and wants the peer to start on it while the pass goes on. A failed
  // write is handled on a later turn, as Send's failures are.
  void WriteNow();

  // A child of a listening session, over an accepted connection.
  Session(ListeningSession* parent, std::unique_ptr<Transport> transport,
          const SessionLimits& limits, LogTarget* parent_logger);

  // Whether a message of `size` bytes may be queued: 0 or Send's error
  // (a queue overflow fails the session).
  NetError CheckSend(uint32_t size);
  // Cuts an accepted message into fragments, queues them and flushes.
  void Queue(Pickle message);
  // Queues the fragments that `queue` cuts, and flushes.
  template <class QueueFn>
  void QueueAndFlush(QueueFn&& queue);
  // Queues an accepted short message (1 to kChunkedMessageSize bytes) as one
  // fragment in the chunk, and flushes.
  void QueueShort(const uint8_t* data, uint32_t size);
  void ResetProtocol();
  void NewConnection();
  // The current connection is closed or handed on.
  void EndConnection();
  // A reference that reads null once the current connection ends; null when
  // there is none.
  WeakPtr<Session> GuardConnection();
  void Connect();
  void Detach();
  // The session is established, answered and connected: data may go out.
  bool CanSendData() const;
  void Flush();
  void SendFragment(const Fragment& fragment);
  // SendFragment of the window's fragments [first, end) into the batch.
  void AddToBatch(size_t first, size_t end);
  // Writes a control packet; false (after the failure was handled) when the
  // write failed.
  bool WriteControl(const uint8_t* packet, uint32_t size);
  // Counts a packet out and writes it, or queues it for the end of the pass
  // when batching (then it answers size). The write's result.
  int WritePacket(const uint8_t* packet, uint32_t size);
  // Batching: the packets queued in this pass go out in one gathered write.
  // A failed write is handled when report_failure is set, else ignored (the
  // connection is going anyway). Nothing when the connection is gone.
  void WriteBatch(bool report_failure);
  void RequestBatchWrite();
  // PassEndHandler
  void OnPassEnd() override;
  void OnWriteFailed(NetError error);
  void OnError(NetError error);
  // Logs "Fatal error", closes and tells the listener (a child without one
  // is deleted by its listening session). The session may be gone after.
  void Fail(NetError error);
  // The same for failures met inside a caller's call: closed now, reported
  // on a later turn.
  void FailLater(NetError error);
  void ReportClosed(NetError error);
  void Post(std::function<void()> task);

  void OnPacket(const uint8_t* data, uint32_t size);
  // A data packet that is accepted: its fragment when it is the one
  // expected, then its acknowledgement.
  void OnDataPacket(uint16_t sequence, uint16_t ack, const uint8_t* fragment, uint32_t size,
                    bool more);
  void OnFragment(const uint8_t* data, uint32_t size, bool more);
  void OnAck(uint16_t ack);
  void OnCreateRequest(SessionPacket& packet);
  // The login's result (from the listening session, now or on a later
  // turn): the create response goes out; a refusal ends the connection.
  // Nothing when the session closed meanwhile.
  void AnswerCreateRequest(NetError result, const Guid& id);
  void OnRestoreRequest(const Guid& session_id);
  void OnCreateResponse(const SessionPacket& packet);
  void OnRestoreResponse(NetError result);
  // A restore request of another child found this session: it takes that
  // child's connection.
  void Restore(std::unique_ptr<Transport> transport);
  void OnTimer();
  // Sets or clears congested_ from the unsent data (with its hysteresis).
  void UpdateCongestion();
  // Sends the acknowledgement of what arrived, when the connection allows.
  void Acknowledge();

  // TransportListener, as the lower transport's listener.
  void OnOpened() override;
  void OnClosed(NetError error) override;
  void OnData(const uint8_t* data, uint32_t size) override;
  // Over a stream: what the read's acknowledgements let out of the window
  // goes now (see the header comment).
  void OnDataEnd() override;

  ListeningSession* parent_ = nullptr;
  const bool child_;
  std::string user_name_;
  std::string password_;
  bool force_ = false;
  int32_t user_id_ = 0;
  int32_t rights_ = 0;
  Guid session_id_;
  SessionHandshake handshake_;
  std::unique_ptr<Transport> lower_;

  Ticks last_connect_time_;
  SessionSendWindow sending_;
  SessionReceiver receiving_;
  bool connecting_ = false;
  bool congested_ = false;
  // Congested since then without an acknowledgement (restarted by each one).
  Ticks congested_since_;
  // An established child whose connection broke, since lost_time_.
  bool lost_ = false;
  Ticks lost_time_;

  // The lower transport is a stream adapter: packets wait for the end of the
  // pass (see the header comment).
  bool batching_ = false;
  SessionBatch batch_;
  // An acknowledgement of the read under way let fragments into the batch;
  // any write of the batch takes them.
  bool released_by_ack_ = false;

  SessionLimits limits_;
  SessionRecoveryObserver* recovery_observer_ = nullptr;
  PrefixedLogger child_logger_;  // a child's lines, to its listening session's logger

  // A connection is current; connection_weak_factory_'s references read
  // null once it is closed or replaced.
  bool connected_ = false;
  uint32_t connection_number_ = 0;
  // Nonzero while a caller's Open, Send or SetTransport runs.
  int caller_depth_ = 0;
  IoMessageLoop* loop_;
  MethodTimer<Session> timer_;

  uint32_t bytes_in_ = 0;
  uint32_t bytes_out_ = 0;
  uint32_t packets_in_ = 0;
  uint32_t packets_out_ = 0;

  WeakPtrFactory<Session> connection_weak_factory_{this};
  WeakPtrFactory<Session> weak_factory_{this};  // goes with the session
};

}  // namespace base
