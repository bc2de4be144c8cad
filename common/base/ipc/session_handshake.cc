/*
 * Builds the connecting side's request and rules on which packets fit the session. MakeRequest
 * picks the request from state_ and records it in awaiting_, which Accepts later uses to match the
 * peer's response to the request that was sent.
 */
#include "common/base/ipc/session_handshake.h"

#include "common/base/ipc/session_packets.h"

namespace base {

SessionHandshake::Request SessionHandshake::MakeRequest(uint8_t* buffer, uint32_t capacity,
                                                        const Guid& session_id,
                                                        std::string_view user_name,
                                                        std::string_view password, bool force,
                                                        Ticks now, uint32_t* size) {
  *size = 0;
  if (state_ == kEstablished) {
    *size = EncodeRestoreRequest(buffer, capacity, session_id);
    // Set after the encoder has returned, so a throw leaves awaiting_ and request_time_ as they
    // were.
    awaiting_ = Request::kRestore;
  } else if (state_ == kOpening) {
    *size = EncodeCreateRequest(buffer, capacity, user_name, password, force);
    awaiting_ = Request::kCreate;
  } else {
    return Request::kNone;
  }
  request_time_ = now;
  return awaiting_;
}

bool SessionHandshake::Accepts(uint8_t kind) const {
  switch (kind) {
    case kCloseRequest:
      return state_ != kClosed;
    case kCreateRequest:
    case kRestoreRequest:
      // Once BeginLogin has run, a second create or restore request is turned down until EndLogin.
      return child_ && state_ == kOpening && !login_pending_;
    case kCreateResponse:
      return !child_ && awaiting_ == Request::kCreate;
    case kRestoreResponse:
      return !child_ && awaiting_ == Request::kRestore;
    case kDataLast:
    case kDataMore:
    case kAcknowledgement:
      return ready();
  }
  // Kinds outside the protocol end up here.
  return false;
}

}  // namespace base
