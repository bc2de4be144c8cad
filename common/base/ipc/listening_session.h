// The accepting side of the session protocol. A ListeningSession listens on
// a passive transport and makes a child Session for every accepted
// connection. A child answers the client's create request after asking the
// owner's SessionLoginHandler (in two steps: the credentials, which may be
// answered on a later turn, then the login itself), or its restore request
// by handing its connection to the established child that the client had
// before.
//
// Connections that have not logged in are capped in all and per peer address
// (ConnectionCap); past the cap a connection whose refusal is being held
// back is closed to make room, else the one that has held its place longest
// without sending a complete create request (from the new connection's
// address first each time), a create request being decided never; with no
// such connection the new one is closed at once. A refusal held back has
// been counted by the handler already: closing it early loses nothing. The cap is logged at most once a minute.
//
// Ownership: the listening session owns each child until the login handler
// takes it (accepting a login); an established child stays in the listening
// session's map of ids until it is closed or destroyed, whoever owns it.
// A child that fails while the listening session owns it is deleted on a
// later turn. A connection that does not log in within the time limit, or
// whose login or restore is refused, is closed after the answer has been
// written. The children write their lines, prefixed with their connection's
// name, to the listening session's logger; passwords are never logged.
//
// Destroying the listening session fails every established child with
// ERR_CONNECTION_CLOSED (its listener hears OnClosed and may delete it), then
// deletes the children it still owns.
//
// Thread contract: the owning thread only, like Session; the calling
// thread's loop must exist when it is made (std::logic_error otherwise) and
// outlive it. The login handler and the logger are not owned and
// must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/ipc/connection_cap.h"
#include "common/base/ipc/session.h"
#include "common/base/sequence_checker.h"

namespace base {

// What a create request asks for.
struct SessionLoginRequest {
  std::string user_name;
  std::string password;
  bool force = false;
  // The peer's address without its port (Transport::GetPeerAddress of the
  // connection), set by the listening session.
  std::string peer_address;
  // The peer is on this machine (Transport::IsLocalPeer of the connection),
  // set by the listening session.
  bool local_peer = false;
};

// The verdict on a login's credentials: 0 or the refusal to send. Answers
// whether anyone still waited for it (false once the child has gone or
// closed: nothing was done).
using LoginVerdict = std::function<bool(NetError)>;

// The owner's side of a listening session: it decides every login.
class SessionLoginHandler {
 public:
  virtual ~SessionLoginHandler();

  // The first step: are the credentials of `child`'s request good? The
  // handler may take its time (work on another thread, a slower answer
  // after failures) and calls `done` at most once with the verdict, on the
  // loop thread, inside this call or on a later turn; 0 leads to
  // OnLoginRequest, a refusal is sent as it is. A refusal held back is
  // announced first with `done(ERR_IO_PENDING)`: the connection may then be
  // closed to make room for others. So is a check that waits for its turn
  // (the same call tells whether the child still waits). `done` does nothing once the child has
  // gone or closed, and may be called or dropped on any later turn. `child`
  // is not to be kept. The default answers 0 at once.
  virtual void VerifyLogin(const SessionLoginRequest& request, Session& child, LoginVerdict done);

  // The second step, once VerifyLogin has answered 0: `child` asks to log
  // in. To accept: set its user id and rights
  // (Session::SetUser), give it a listener, take it out of `child` if the
  // handler is to own it, and answer 0. To refuse: answer the error (for
  // example ERR_NETWORK_ACCESS_DENIED) and leave `child` as it was; the
  // refusal is sent and the connection closed. The handler must not delete
  // the child inside this call.
  virtual NetError OnLoginRequest(const SessionLoginRequest& request,
                                  std::unique_ptr<Session>& child) = 0;
};

class ListeningSession : private TransportListener {
 public:
  // The handler is not owned; without one every login is refused with
  // ERR_FAILED.
  explicit ListeningSession(SessionLoginHandler* login_handler);
  ~ListeningSession() override;
  ListeningSession(const ListeningSession&) = delete;
  ListeningSession& operator=(const ListeningSession&) = delete;

  // Takes the passive transport to listen on.
  void SetTransport(std::unique_ptr<Transport> transport);
  Transport* transport() const { return lower_.get(); }
  // Logs "Open session" and "Connecting to <transport's name>", as the
  // connecting side does, and opens the transport. A failure is logged
  // ("Session error - %s", "Fatal error %s") and returned.
  NetError Open();

  // Set before Open; children take the values of the moment they are made.
  void set_logger(LogTarget* logger);
  LogTarget* logger() const { return logger_; }
  void set_limits(const SessionLimits& limits) { limits_ = limits; }
  // Replaces the cap on connections that have not logged in (the defaults
  // of ConnectionCap otherwise); before Open.
  void set_connection_cap(const ConnectionCap& cap) { cap_ = cap; }
  const ConnectionCap& connection_cap() const { return cap_; }

  // Children alive (owned here or not), and the established ones.
  size_t child_count() const { return all_children_.size(); }
  size_t established_count() const { return children_.size(); }
  // The established child with that id, or null.
  Session* FindChild(const Guid& session_id) const;

 private:
  friend class Session;
  using IdKey = std::array<uint8_t, 16>;

  static IdKey KeyOf(const Guid& id);

  // A child's create request: the handler's VerifyLogin, then on 0 Login;
  // the child hears the result through AnswerCreateRequest, now or on a
  // later turn.
  void BeginLogin(Session* child, const SessionLoginRequest& request);
  // Asks the handler; on acceptance gives the child a new id (out) and
  // enters it under that id. The result to send.
  NetError Login(Session* child, SessionLoginRequest& request, Guid* id);
  // The child has logged in or gone: its place under the cap is free.
  void ReleasePlace(Session* child);
  // Closes the child the cap picks to make room for a connection from
  // `peer` (ConnectionCap::PickIdle); false when none is idle.
  bool CloseIdle(const std::string& peer);
  // A child of this session failed without a listener: when it is still
  // owned here, it moves to doomed_ at once and is deleted on a later turn.
  void DeleteChildLater(Session* child);
  // From a child's Close or destructor.
  void ForgetEstablished(Session* child);
  void ForgetChild(Session* child);

  // TransportListener, as the passive transport's listener.
  void OnClosed(NetError error) override;
  NetError OnAccepted(std::unique_ptr<Transport>& transport) override;

  SessionLoginHandler* login_handler_;
  LogTarget* logger_;
  SessionLimits limits_;
  std::unique_ptr<Transport> lower_;
  std::map<IdKey, Session*> children_;                   // established, by id
  std::set<Session*> all_children_;                      // every child alive
  std::map<Session*, std::unique_ptr<Session>> owned_;   // not taken by the handler
  // Failed children waiting for the posted task that deletes them. Held
  // here, not looked up by address when the task runs: a child made later
  // at a freed child's address is never taken for it.
  std::vector<std::unique_ptr<Session>> doomed_;
  ConnectionCap cap_;
  std::map<Session*, std::string> waiting_;  // not logged in: the peer's address
  uint64_t idle_closed_ = 0;                 // to make room, since the last report
  IoMessageLoop* loop_;
  WeakPtrFactory<ListeningSession> weak_factory_{this};  // goes first

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace base
