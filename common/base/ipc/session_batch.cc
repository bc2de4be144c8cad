#include "common/base/ipc/session_batch.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/ipc/session_packets.h"

namespace base {

uint8_t* SessionBatch::Append(uint32_t size) {
  const uint32_t offset = static_cast<uint32_t>(bytes_.size());
  if (pieces_.empty() || pieces_.back().kind != Piece::kBytes || pieces_.back().fragment.message ||
      pieces_.back().offset + pieces_.back().size != offset) {
    Piece piece;
    piece.offset = offset;
    pieces_.push_back(std::move(piece));
  }
  pieces_.back().size += size;
  bytes_.resize(offset + size);
  return bytes_.data() + offset;
}

uint8_t* SessionBatch::PutPacket(uint8_t* packet, const SessionSendWindow::Fragment& fragment,
                                 bool with_fragment) {
  uint8_t header[kDataPacketOverhead];
  EncodeDataHeader(header, fragment.more, fragment.sequence, 0, fragment.size);
  std::memcpy(packet, header, kDataPacketOverhead);
  ack_offsets_.push_back(static_cast<uint32_t>(packet - bytes_.data()) + kDataPacketAckOffset);
  packet += kDataPacketOverhead;
  if (!with_fragment) return packet;
  if (fragment.size != 0) std::memcpy(packet, fragment.data(), fragment.size);
  return packet + fragment.size;
}

void SessionBatch::AddData(const SessionSendWindow::Fragment& fragment) {
  // A short fragment goes beside its header: the packets of short messages
  // make one piece of the write instead of two each.
  const bool inline_fragment = fragment.size <= kInlineFragmentSize;
  PutPacket(Append(kDataPacketOverhead + (inline_fragment ? fragment.size : 0)), fragment,
            inline_fragment);
  // Otherwise its piece ends here; the fragment follows it in the write.
  if (!inline_fragment) pieces_.back().fragment = fragment;
}

void SessionBatch::AddShortData(const SessionSendWindow& window, size_t first, size_t end) {
  if (first >= end) return;
  uint32_t total = 0;
  for (size_t i = first; i < end; ++i) total += kDataPacketOverhead + window.window_at(i).size;
  uint8_t* packet = Append(total);
  for (size_t i = first; i < end; ++i) packet = PutPacket(packet, window.window_at(i), true);
}

bool SessionBatch::AddAck() {
  if (has_ack_) return false;
  has_ack_ = true;
  Piece ack;
  ack.kind = Piece::kAck;
  pieces_.push_back(std::move(ack));
  return true;
}

SessionBatch::Outcome SessionBatch::Write(Transport* transport, uint16_t ack) {
  Outcome outcome;
  const bool has_data = !ack_offsets_.empty();
  // The data packets take the acknowledgement of this moment; one that no
  // data packet carries is made now, behind the other packets. The slices
  // point into bytes_ only once it has stopped growing.
  for (uint32_t offset : ack_offsets_) StoreLE16(bytes_.data() + offset, ack);
  outcome.acknowledged = has_data;
  if (!has_data) {
    for (Piece& piece : pieces_) {
      if (piece.kind != Piece::kAck) continue;
      uint8_t packet[kControlPacketBufferSize];
      piece.size = EncodeAcknowledgement(packet, sizeof packet, ack);
      piece.offset = static_cast<uint32_t>(bytes_.size());
      bytes_.insert(bytes_.end(), packet, packet + piece.size);
      outcome.ack_bytes += piece.size;
      outcome.acknowledged = true;
    }
  }
  slices_.clear();
  auto add = [this](const uint8_t* data, uint32_t size) {
    if (size == 0) return;
    // Control packets that follow each other lie side by side.
    if (!slices_.empty() && slices_.back().data + slices_.back().size == data) {
      slices_.back().size += size;
      return;
    }
    slices_.push_back(WriteSlice{data, size});
  };
  for (const Piece& piece : pieces_) {
    if (piece.kind == Piece::kAck && has_data) continue;
    add(bytes_.data() + piece.offset, piece.size);
    if (piece.fragment.message) add(piece.fragment.data(), piece.fragment.size);
  }
  outcome.written = transport->WriteGather(slices_.data(), slices_.size());
  Drop();
  return outcome;
}

void SessionBatch::Drop() {
  pieces_.clear();
  ack_offsets_.clear();
  bytes_.clear();
  slices_.clear();
  has_ack_ = false;
}

}  // namespace base
