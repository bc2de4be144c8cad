#include "common/base/net/stream_transport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/base/ticks.h"

namespace base {

StreamTransportAdapter::StreamTransportAdapter(std::unique_ptr<Transport> stream,
                                               std::unique_ptr<FrameParser> framer)
    : Transport(stream->is_active()),
      stream_(std::move(stream)),
      framer_(std::move(framer)) {
  // Belongs to the thread that opens it, which need not be this one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
  stream_->set_listener(this);
  open_ = stream_->is_open();
  live_ = open_;
}

StreamTransportAdapter::~StreamTransportAdapter() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Close();
}

NetError StreamTransportAdapter::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A frame cut short by an earlier connection must not begin this one.
  framer_->Reset();
  input_size_ = 0;
  reading_ = read_again_ = false;
  weak_factory_.InvalidateWeakPtrs();
  live_ = true;
  return stream_->Open();
}

void StreamTransportAdapter::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!open_) return;
  open_ = false;
  stream_->Close();
  Shut();
}

void StreamTransportAdapter::Shut() {
  LogSkipped(skipped_log_.TakeAll(Ticks::Now().nanoseconds / 1'000'000));
  frame_timer_.Stop();
  framer_->Reset();
  input_size_ = 0;
  reading_ = read_again_ = false;
  live_ = false;
  weak_factory_.InvalidateWeakPtrs();
}

int StreamTransportAdapter::Read(uint8_t*, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return net::ERR_UNEXPECTED;
}

int StreamTransportAdapter::Write(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!stream_ || !open_) return net::ERR_INVALID_HANDLE;
  return stream_->Write(data, size);
}

int StreamTransportAdapter::WriteGather(const WriteSlice* slices, size_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!stream_ || !open_) return net::ERR_INVALID_HANDLE;
  return stream_->WriteGather(slices, count);
}

std::string StreamTransportAdapter::GetName() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return "MSG:" + stream_->GetName();
}

void StreamTransportAdapter::OnOpened() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  open_ = true;
  live_ = true;
  if (listener_ != nullptr) listener_->OnOpened();
}

void StreamTransportAdapter::OnClosed(NetError error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  open_ = false;
  Shut();
  if (listener_ != nullptr) listener_->OnClosed(error);
}

void StreamTransportAdapter::OnReadable() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!live_) return;
  if (reading_) {
    read_again_ = true;
    return;
  }
  WeakPtr<StreamTransportAdapter> alive = weak_factory_.GetWeakPtr();
  reading_ = true;
  ReadFrames(alive);
  if (!alive) return;
  reading_ = false;
  // Last: the listener may delete this adapter.
  if (listener_ != nullptr) listener_->OnDataEnd();
}

NetError StreamTransportAdapter::OnAccepted(std::unique_ptr<Transport>& transport) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (listener_ == nullptr) return net::ERR_FAILED;
  return listener_->OnAccepted(transport);
}

void StreamTransportAdapter::ReadFrames(const WeakPtr<StreamTransportAdapter>& alive) {
  const uint32_t capacity = framer_->capacity();
  // A limit below the read size makes the buffer smaller: a connection
  // holds no more than one pass reads.
  const uint32_t read_size = read_limit_ == 0 ? kReadSize : std::min(read_limit_, kReadSize);
  if (input_.empty()) input_.resize(std::max(read_size, capacity) + capacity);
  uint32_t budget = read_limit_ == 0 ? UINT32_MAX : read_limit_;
  for (;;) {
    read_again_ = false;
    const uint32_t room =
        std::min(static_cast<uint32_t>(input_.size()) - input_size_, budget);
    int n = stream_->Read(input_.data() + input_size_, room);
    // Nothing more for now, or the stream's error, which the stream reports
    // itself; a frame cut short stays.
    if (n <= 0) return;
    counter_ += static_cast<uint32_t>(n);
    input_size_ += static_cast<uint32_t>(n);
    budget -= static_cast<uint32_t>(n);
    if (!DeliverFrames(alive, false)) return;
    // The limit reached: the rest is read on the next pass.
    if (budget == 0) return;
    // A read that did not fill the buffer took all there was.
    if (static_cast<uint32_t>(n) < room && !read_again_) return;
  }
}

bool StreamTransportAdapter::DeliverFrames(const WeakPtr<StreamTransportAdapter>& alive,
                                           bool line_silent) {
  const int64_t now_ms = Ticks::Now().nanoseconds / 1'000'000;
  LogSkipped(skipped_log_.TakeDue(now_ms));
  uint32_t offset = 0;
  bool delivered = false;
  // Octets of frames the silence left unfinished, told in one line below.
  uint32_t left_behind = 0;
  while (offset < input_size_) {
    uint32_t length = 0;
    // While dropped bytes are only counted, and for those a silence drops
    // (told together below), the parser's line for a refusal is not
    // written.
    LogTarget* const logger = framer_->logger();
    const bool mute = framer_->resync() && (line_silent || skipped_log_.Counting(now_ms));
    if (mute) framer_->set_logger(nullptr);
    Cut cut = CutFrame(input_.data() + offset, input_size_ - offset, &length);
    if (mute) framer_->set_logger(logger);
    if (cut == Cut::kPartial && !line_silent) break;
    if (cut == Cut::kPartial || (cut == Cut::kRefused && framer_->resync())) {
      // A false start (refused, or left unfinished by the line's silence)
      // is left behind by its first octet alone: the octets after it are
      // read again, and may start a frame.
      if (line_silent) {
        ++left_behind;
      } else {
        skipped_log_.Note(now_ms);
      }
      ++offset;
      continue;
    }
    if (cut != Cut::kWhole) {
      Refuse();
      return false;
    }
    const uint8_t* frame = input_.data() + offset;
    offset += length;
    delivered = true;
    if (listener_ != nullptr) listener_->OnData(frame, length);
    if (!alive) return false;  // the buffer may be gone
  }
  memmove(input_.data(), input_.data() + offset, input_size_ - offset);
  input_size_ -= offset;
  if (left_behind != 0 && skipped_log_.Note(now_ms, left_behind)) {
    framer_->logger()->Printf(
        "frame not completed: the line was silent for %u ms (%u bytes dropped)", frame_gap_ms_,
        left_behind);
  }
  WatchPartialFrame(delivered);
  return true;
}

void StreamTransportAdapter::WatchPartialFrame(bool delivered) {
  if (frame_gap_ms_ != 0) {
    // Called after every read: the silence runs from the last bytes.
    if (input_size_ == 0) {
      frame_timer_.Stop();
    } else {
      frame_timer_.Start(frame_gap_ms_);
    }
    return;
  }
  if (frame_timeout_ms_ == 0) return;
  // The timer runs from the first bytes of the frame now partial.
  if (input_size_ == 0 || delivered) frame_timer_.Stop();
  if (input_size_ != 0 && !frame_timer_.IsRunning()) frame_timer_.Start(frame_timeout_ms_);
}

void StreamTransportAdapter::OnFrameTimeout() {
  frame_timer_.Stop();
  if (!open_ || input_size_ == 0) return;
  if (frame_gap_ms_ != 0) {
    OnFrameGap();
    return;
  }
  framer_->logger()->Printf("frame not completed within %u ms (%u bytes)", frame_timeout_ms_,
                            input_size_);
  Close();
  if (listener_ != nullptr) listener_->OnClosed(net::ERR_TIMED_OUT);
}

void StreamTransportAdapter::OnFrameGap() {
  // Frames are being handed on underneath: decided when they are.
  if (reading_) {
    frame_timer_.Start(frame_gap_ms_);
    return;
  }
  // Bytes that came while the loop was busy elsewhere are no silence: they
  // are read first (which watches the frame again when they leave one
  // partial).
  const uint32_t read_before = counter_;
  WeakPtr<StreamTransportAdapter> alive = weak_factory_.GetWeakPtr();
  OnReadable();
  if (!alive || !open_ || counter_ != read_before || input_size_ == 0) return;
  // The line fell silent: nothing more of the frame begun comes, and what
  // follows its start is cut again as the line left it.
  reading_ = true;
  read_again_ = false;
  if (!DeliverFrames(alive, true)) return;
  reading_ = false;
  if (read_again_) {
    OnReadable();  // ends with OnDataEnd
    return;
  }
  if (listener_ != nullptr) listener_->OnDataEnd();
}

StreamTransportAdapter::Cut StreamTransportAdapter::CutFrame(const uint8_t* data,
                                                             uint32_t available,
                                                             uint32_t* length) {
  // The parser sees the frame grow as it asked, never bytes past what it
  // said it needs.
  FrameParser& framer = *framer_;
  uint32_t have = 0;
  for (;;) {
    uint32_t needed = 0;
    bool ok = framer.FrameSize(data, have, &needed);
    // A length past the framer's capacity, or short of what it had already
    // asked for, is refused like any other bad frame start, with a line of
    // its own as the parser gives its refusals.
    if (ok && (needed > framer.capacity() || needed < have || needed == 0)) {
      framer.logger()->Printf("Bad frame size - %u bytes", needed);
      ok = false;
    }
    // Refused before it looked at any byte: no byte skipped will help.
    if (!ok) return have == 0 ? Cut::kBroken : Cut::kRefused;
    if (needed == have) {
      *length = have;
      return Cut::kWhole;
    }
    if (needed > available) return Cut::kPartial;
    have = needed;
  }
}

void StreamTransportAdapter::LogSkipped(uint32_t count) {
  if (count != 0)
    framer_->logger()->Printf("Bytes skipped before a frame start since the last line: %u", count);
}

void StreamTransportAdapter::Refuse() {
  Close();
  if (listener_ != nullptr) listener_->OnClosed(net::ERR_FAILED);
}

}  // namespace base
