/*
 * Carries bytes between one non-blocking descriptor and a delegate, driven by poll events. Writes
 * go straight to the descriptor while nothing is queued; the remainder waits in output_, which
 * writable events flush. A failure or end of stream found by a read, write or flush only sets
 * flags and schedules a report, and ReportClosed delivers it once. Attach must succeed before
 * reads and writes work, and Close invalidates the weak pointers, so posted reports and an event
 * handler still running stop there.
 */
#include "common/base/net/stream_descriptor.h"

#include <cerrno>
#include <limits>

#include "platform/descriptor_io.h"
#include "platform/poller.h"
#include "platform/serial_line.h"
#include "platform/socket_ops.h"

namespace base {

using platform::Poller;

StreamDescriptor::StreamDescriptor(Kind kind, ErrorMap map_error, size_t output_limit)
    : kind_(kind), map_error_(map_error), output_limit_(output_limit) {
  // Belongs to the thread that attaches it, which need not be this one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

StreamDescriptor::~StreamDescriptor() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Close();
}

// Closes any earlier descriptor first, even when this attach then fails. The members are set only
// once the watch exists, so on failure fd_ stays -1 and Close never touches the caller's
// descriptor.
NetError StreamDescriptor::Attach(int fd, Delegate* delegate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Close();
  IoMessageLoop* loop = IoMessageLoop::Current();
  if (loop == nullptr) return net::ERR_UNEXPECTED;
  IoMessageLoop::WatchId watch =
      loop->WatchDescriptor(fd, Poller::kReadable, [this](uint32_t events) { OnEvents(events); });
  if (watch == 0) return map_error_(errno);
  fd_ = fd;
  delegate_ = delegate;
  loop_ = loop;
  watch_ = watch;
  // Close leaves these flags as they were, so a reused object must clear the previous stream's
  // outcome here.
  reading_ = true;
  reads_ = 0;
  ended_ = failed_ = report_posted_ = reported_ = false;
  error_ = net::OK;
  return net::OK;
}

void StreamDescriptor::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (fd_ < 0) return;
  weak_factory_.InvalidateWeakPtrs();
  if (watch_ != 0) loop_->Unwatch(watch_);
  watch_ = 0;
  // One attempt, its result ignored: what the descriptor does not take now is dropped with
  // output_. After a failure nothing is sent, since bytes may already be missing from the stream.
  if (pending_output() != 0 && !failed_)
    platform::WriteSome(fd_, kind_ == Kind::kSocket, output_.data() + output_head_,
                        pending_output());
  if (kind_ == Kind::kSocket) {
    platform::ShutdownSend(fd_);
    platform::CloseDescriptor(fd_);
  } else {
    platform::CloseSerialLine(fd_);
  }
  fd_ = -1;
  delegate_ = nullptr;
  output_.clear();
  output_.shrink_to_fit();
  output_head_ = 0;
}

int StreamDescriptor::Read(uint8_t* buffer, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (fd_ < 0) return net::ERR_INVALID_HANDLE;
  // Counted before any early return, so a read that yields no bytes still tells OnEvents that the
  // delegate is reading.
  ++reads_;
  if (!reading_) {
    reading_ = true;
    UpdateInterest();
  }
  if (failed_) return error_;
  if (ended_ || size == 0) return 0;
  ssize_t n = platform::ReadSome(fd_, buffer, size);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) {
    ended_ = true;
    ScheduleReport();
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  Fail(map_error_(errno));
  return error_;
}

int StreamDescriptor::Write(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const WriteSlice slice{data, size};
  return WriteGather(&slice, 1);
}

int StreamDescriptor::WriteGather(const WriteSlice* slices, size_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (fd_ < 0) return net::ERR_INVALID_HANDLE;
  if (failed_) return error_;
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += slices[i].size;
  // The result is an int that also carries errors, so a larger total could not be returned.
  if (total > static_cast<uint64_t>(std::numeric_limits<int>::max()))
    return net::ERR_INVALID_ARGUMENT;
  if (total == 0) return 0;
  // What the descriptor took: whole slices before `index`, `skip` bytes of
  // that one.
  size_t index = 0;
  uint32_t skip = 0;
  // Sending directly while older bytes wait would overtake them, so then everything is queued.
  if (pending_output() == 0) {
    iovec chunk[platform::kMaxWriteSlices];
    for (;;) {
      int n = 0;
      size_t wanted = 0;
      for (size_t i = index; i < count && n < platform::kMaxWriteSlices; ++i) {
        // Empty slices would use up entries of the fixed-size array.
        if (slices[i].size == 0) continue;
        chunk[n++] = iovec{const_cast<uint8_t*>(slices[i].data), slices[i].size};
        wanted += slices[i].size;
      }
      if (n == 0) break;  // all taken
      ssize_t sent = platform::WriteGatherSome(fd_, kind_ == Kind::kSocket, chunk, n);
      if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          Fail(map_error_(errno));
          return error_;
        }
        sent = 0;
      }
      size_t left = static_cast<size_t>(sent);
      // Turns the byte count into a position. With slices of 5, 0 and 4 bytes and 7 sent, left
      // goes 7, 2, 2 and stops at index 2 with skip 2; the last 2 bytes are then buffered.
      while (index < count && left >= slices[index].size) {
        left -= slices[index].size;
        ++index;
      }
      skip = static_cast<uint32_t>(left);
      // A round taken in full goes on, as more slices than one call accepts may remain.
      if (static_cast<size_t>(sent) < wanted) break;  // the descriptor takes no more now
    }
  }
  uint64_t taken = 0;
  for (size_t i = 0; i < index; ++i) taken += slices[i].size;
  taken += skip;
  if (taken < total) {
    // Reaching the limit exactly is allowed: with a limit of 1000 and 900 pending, 100 more bytes
    // fit and 101 fail the stream. Bytes sent above are not taken back.
    if (pending_output() + (total - taken) > output_limit_) {
      Fail(net::ERR_INSUFFICIENT_RESOURCES);
      return error_;
    }
    if (output_head_ != 0 && output_head_ == output_.size()) {
      output_.clear();
      output_head_ = 0;
    }
    for (size_t i = index; i < count; ++i) {
      const uint32_t from = i == index ? skip : 0;
      output_.insert(output_.end(), slices[i].data + from, slices[i].data + slices[i].size);
    }
    UpdateInterest();
  }
  return static_cast<int>(total);
}

void StreamDescriptor::OnEvents(uint32_t events) {
  // Goes null when the delegate closes or deletes the descriptor in a callback; no member may be
  // touched after that.
  WeakPtr<StreamDescriptor> alive = weak_factory_.GetWeakPtr();
  if ((events & Poller::kWritable) && pending_output() != 0) {
    Flush();
    if (pending_output() == 0 && !failed_) {
      delegate_->OnDescriptorDrained();
      if (!alive) return;
    }
  }
  bool hangup = (events & (Poller::kHangup | Poller::kError)) != 0;
  if ((events & Poller::kReadable) || hangup) {
    uint64_t reads = reads_;
    delegate_->OnDescriptorReadable();
    if (!alive) return;
    // The delegate ignored the bytes, so read interest is dropped until Read restores it;
    // otherwise the same bytes would wake the loop every turn.
    if (reads_ == reads && !hangup && reading_) {
      reading_ = false;
      UpdateInterest();
    }
  }
  if (failed_ || ended_ || hangup) ReportClosed(CloseError());
}

// Writes until the buffer is empty or the descriptor refuses. On refusal the head stays where it
// got to, and write interest remains for the next event.
void StreamDescriptor::Flush() {
  while (pending_output() != 0) {
    ssize_t n = platform::WriteSome(fd_, kind_ == Kind::kSocket, output_.data() + output_head_,
                                    pending_output());
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) Fail(map_error_(errno));
      return;
    }
    output_head_ += static_cast<size_t>(n);
  }
  output_.clear();
  output_head_ = 0;
  UpdateInterest();
}

// The first failure wins; later ones leave error_ unchanged.
void StreamDescriptor::Fail(NetError error) {
  if (failed_) return;
  failed_ = true;
  error_ = error;
  ScheduleReport();
}

void StreamDescriptor::ScheduleReport() {
  // Reported by the notification that is running, or else on a later turn:
  // never from inside the caller's Read or Write.
  if (report_posted_) return;
  report_posted_ = true;
  // The error is worked out when the task runs, so a write failing after the end was read is
  // reported as that failure. If OnEvents reports first, reported_ makes this task do nothing.
  loop_->PostTask(weak_factory_.GetWeakPtr(), [this] { ReportClosed(CloseError()); });
}

NetError StreamDescriptor::CloseError() { return failed_ ? error_ : EndError(); }

NetError StreamDescriptor::EndError() {
  if (kind_ == Kind::kSocket) {
    int pending = platform::TakeSocketError(fd_);
    return pending != 0 ? map_error_(pending) : net::OK;
  }
  // A serial line ends only when its device went away.
  return map_error_(EIO);
}

// The delegate may delete this object, so its call comes last and reported_ is set before it.
void StreamDescriptor::ReportClosed(NetError error) {
  if (reported_) return;
  reported_ = true;
  // Nothing more comes from the descriptor until the delegate closes it.
  loop_->Unwatch(watch_);
  watch_ = 0;
  delegate_->OnDescriptorClosed(error);
}

void StreamDescriptor::UpdateInterest() {
  // After the report the watch is gone, yet the delegate may still call Read before closing.
  if (watch_ == 0) return;
  uint32_t interest = (reading_ ? Poller::kReadable : 0u) |
                      (pending_output() != 0 ? Poller::kWritable : 0u);
  loop_->ModifyWatch(watch_, interest);
}

DescriptorTransport::DescriptorTransport(StreamDescriptor::Kind kind,
                                         StreamDescriptor::ErrorMap map_error,
                                         size_t output_limit)
    : stream_(kind, map_error, output_limit) {}

void DescriptorTransport::OnDescriptorReadable() {
  if (listener_ != nullptr) listener_->OnReadable();
}

// The listener is copied before Close and called last, so nothing here reads a member after the
// call.
void DescriptorTransport::OnDescriptorClosed(NetError error) {
  TransportListener* listener = listener_;
  Close();
  if (listener != nullptr) listener->OnClosed(error);
}

}  // namespace base
