// Where a session stands in its login: closed, opening (the connecting
// side's create request, or an accepted connection's wait for one), or
// established; which answer the connecting side awaits on the current
// connection; and whether an accepted connection's login is being decided.
// It says which packets the session accepts in each of these, makes the
// connecting side's create or restore request, and tells when a login or
// an answer is overdue.
//
// Thread contract: the session's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/net/byte_cursor.h"
#include "common/base/ticks.h"

namespace base {

class SessionHandshake {
 public:
  enum State { kClosed = 0, kOpening = 1, kEstablished = 2 };
  enum class Request { kNone, kCreate, kRestore };

  // The accepting side's child (`child`), or the connecting side.
  explicit SessionHandshake(bool child) : child_(child) {}

  State state() const { return state_; }
  bool child() const { return child_; }
  // Established, and no answer awaited: data may flow.
  bool ready() const { return state_ == kEstablished && awaiting_ == Request::kNone; }
  bool awaiting_answer() const { return awaiting_ != Request::kNone; }
  bool login_pending() const { return login_pending_; }
  bool refusal_held() const { return refusal_held_; }
  Ticks accepted_time() const { return accepted_time_; }

  // A child over a connection accepted now: opening, waiting for a login.
  void Accept(Ticks now) {
    state_ = kOpening;
    accepted_time_ = now;
  }
  // The connecting side starts a new session.
  void Start() {
    state_ = kOpening;
    awaiting_ = Request::kNone;
  }
  void Establish() { state_ = kEstablished; }
  // Closed: nothing awaited, no login being decided.
  void Close() {
    state_ = kClosed;
    awaiting_ = Request::kNone;
    login_pending_ = false;
  }
  // The connection ended, or its answer came: nothing is awaited.
  void Answered() { awaiting_ = Request::kNone; }

  // The connecting side on a new connection: a restore request for an
  // established session, a create request for an opening one, written into
  // the buffer (its size returned, 0 and Request::kNone when closed); its
  // answer is awaited from now. May throw as the packet encoders do.
  Request MakeRequest(uint8_t* buffer, uint32_t capacity, const Guid& session_id,
                      std::string_view user_name, std::string_view password, bool force,
                      Ticks now, uint32_t* size);

  // A child's create request is being decided; until it ends no other
  // request is accepted.
  void BeginLogin() { login_pending_ = true; }
  // The decision came: false when none was pending (the session closed
  // meanwhile).
  bool EndLogin() {
    if (!login_pending_) return false;
    login_pending_ = false;
    return true;
  }
  // The decision is a refusal held back (a peer over its share).
  void HoldRefusal() { refusal_held_ = true; }

  // Whether a packet of that kind belongs to this side and state.
  bool Accepts(uint8_t kind) const;
  // A child that has not logged in within the limit.
  bool LoginOverdue(Ticks now, uint32_t limit_ms) const {
    return child_ && state_ == kOpening && now.DeltaMilliseconds(accepted_time_) >= limit_ms;
  }
  // The connecting side's request unanswered within the limit.
  bool AnswerOverdue(Ticks now, uint32_t limit_ms) const {
    return awaiting_ != Request::kNone && now.DeltaMilliseconds(request_time_) >= limit_ms;
  }

 private:
  const bool child_;
  State state_ = kClosed;
  Request awaiting_ = Request::kNone;
  bool login_pending_ = false;  // a child's create request awaits its answer
  bool refusal_held_ = false;   // ...and that answer is a refusal held back
  Ticks accepted_time_;
  Ticks request_time_;  // the connecting side's create or restore request went out
};

}  // namespace base
