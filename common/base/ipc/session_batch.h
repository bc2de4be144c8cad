// The packets a session makes in one pass of the loop over a stream, sent
// together at the end of the pass in one gathered write, in order.
//
// Packets made one behind another (control packets, data packets with
// their short fragments beside their headers) share one piece of the
// write; a longer fragment is written from where it lies in its message,
// behind its header's piece. The data packets take the acknowledgement of
// the moment the batch goes, so an acknowledgement packet goes out only
// when no data packet carries it, at most one per batch.
//
// Thread contract: the session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/base/ipc/session_send_window.h"
#include "common/base/net/transport.h"

namespace base {

namespace session_batch_internal {

// Makes the elements a vector grows by without writing them: the batch's
// bytes are all written by the packets laid into them, so zeroing them
// first is a second pass over every byte of the batch.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  explicit UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace session_batch_internal

class SessionBatch {
 public:
  // Fragments up to this size are written from beside their header rather
  // than from the message.
  static constexpr uint32_t kInlineFragmentSize = 128;

  SessionBatch() = default;
  SessionBatch(const SessionBatch&) = delete;
  SessionBatch& operator=(const SessionBatch&) = delete;

  bool empty() const { return pieces_.empty(); }
  // Room for `size` more bytes at the end of the batch, in its last piece
  // when that ends there; not cleared: the caller writes all of it.
  uint8_t* Append(uint32_t size);
  // A data packet of the fragment; its acknowledgement is set when the
  // batch goes.
  void AddData(const SessionSendWindow::Fragment& fragment);
  // AddData of the window's fragments [first, end), each short enough to
  // lie beside its header (at most kInlineFragmentSize bytes).
  void AddShortData(const SessionSendWindow& window, size_t first, size_t end);
  // An acknowledgement, made when the batch goes unless a data packet
  // carries it; false (nothing added) when the batch holds one already.
  bool AddAck();

  struct Outcome {
    int written = 0;             // the gathered write's result
    bool acknowledged = false;   // a packet of the batch carried `ack`
    uint32_t ack_bytes = 0;      // an acknowledgement packet made at the end
  };
  // Writes the batch to the transport with `ack` in its packets, then
  // empties it.
  Outcome Write(Transport* transport, uint16_t ack);
  void Drop();

 private:
  struct Piece {
    enum Kind : uint8_t { kBytes, kAck };
    Kind kind = kBytes;
    // Its bytes in bytes_.
    uint32_t offset = 0;
    uint32_t size = 0;
    // A longer fragment, written from where it lies behind the piece.
    SessionSendWindow::Fragment fragment;
  };

  // Writes a data packet's header at `packet` (room made by Append), notes
  // where its acknowledgement goes, and the fragment behind it when
  // `with_fragment`; answers the end of what it wrote.
  uint8_t* PutPacket(uint8_t* packet, const SessionSendWindow::Fragment& fragment,
                     bool with_fragment);

  std::vector<Piece> pieces_;
  // Where the acknowledgements of the batch's data packets lie in bytes_:
  // set when the batch goes.
  std::vector<uint32_t> ack_offsets_;
  // Grown by Append without being cleared: the caller writes every byte.
  std::vector<uint8_t, session_batch_internal::UninitializedAllocator<uint8_t>> bytes_;
  std::vector<WriteSlice> slices_;
  bool has_ack_ = false;  // an acknowledgement waits in pieces_
};

}  // namespace base
