// The data phase of one non-blocking descriptor of a byte stream (a TCP or
// AF_UNIX socket, a serial line), watched by the message loop of the thread
// that attaches it. It is the common part of the TCP, pipe and serial
// transports:
// - it tells its delegate when bytes wait; a delegate that reads nothing in
//   that call is not told again until it reads, so ignored bytes never make
//   the loop spin;
// - a write hands its bytes to the descriptor at once, a gathered write of
//   many pieces in one call;
// - what the descriptor does not take of a write at once is kept, in order,
//   in a bounded output buffer and sent as the descriptor becomes writable;
//   passing the bound fails the stream (a dropped piece would break the
//   framing of everything after it) and no byte is taken after a failure;
// - the end of the stream (the peer closed, the device went away) and every
//   failure of a read, a write or a flush is reported once, after the bytes
//   that arrived before it were offered to the delegate. A failure met
//   outside a notification is reported on a later turn of the loop.
//
// Thread contract: the owning thread only; its loop must outlive the
// attachment. The delegate is not owned; it may close or delete the
// descriptor from inside any notification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/net/net_error.h"
#include "common/base/net/transport.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"

namespace base {

class StreamDescriptor {
 public:
  enum class Kind { kSocket, kSerialLine };
  // Turns an errno value into the NetError the transport reports.
  using ErrorMap = NetError (*)(int system_error);

  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Bytes wait, or the stream ended (a read then shows it).
    virtual void OnDescriptorReadable() = 0;
    // The output buffer has been sent in full.
    virtual void OnDescriptorDrained() {}
    // The stream ended (error 0: the peer closed it in order) or failed.
    // Nothing more is reported; the delegate closes the descriptor.
    virtual void OnDescriptorClosed(NetError error) = 0;
  };

  StreamDescriptor(Kind kind, ErrorMap map_error, size_t output_limit);
  ~StreamDescriptor();  // Close
  StreamDescriptor(const StreamDescriptor&) = delete;
  StreamDescriptor& operator=(const StreamDescriptor&) = delete;

  // Takes the descriptor and starts watching it on the calling thread's loop.
  // On failure (no loop: ERR_UNEXPECTED; the poller refuses it) the caller
  // keeps the descriptor.
  NetError Attach(int fd, Delegate* delegate);
  // Sends what the output buffer holds as far as the descriptor takes it now
  // (never waiting), ends the sending direction of a socket, stops watching
  // and closes. Not reported.
  void Close();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  size_t pending_output() const { return output_.size() - output_head_; }

  // The bytes read; 0 when nothing waits (and at the end of the stream, which
  // is then reported); a NetError when the read failed. ERR_INVALID_HANDLE
  // when closed.
  int Read(uint8_t* buffer, uint32_t size);
  // Takes all of the bytes (sent now or buffered) and answers size, or fails:
  // the mapped error of the write, ERR_INSUFFICIENT_RESOURCES when the
  // buffer would pass its bound, the first failure again after one.
  // ERR_INVALID_HANDLE when closed.
  int Write(const uint8_t* data, uint32_t size);
  // The same for the slices' bytes in order, handed to the descriptor in one
  // call where it takes them (one per kMaxWriteSlices slices).
  int WriteGather(const WriteSlice* slices, size_t count);

 private:
  void OnEvents(uint32_t events);
  void Flush();
  // A failed read, write or flush: no byte is taken from now on.
  void Fail(NetError error);
  void ScheduleReport();
  // The error the end is reported with: the failure, or else what the
  // descriptor tells of its end.
  NetError CloseError();
  NetError EndError();
  void ReportClosed(NetError error);
  void UpdateInterest();

  const Kind kind_;
  const ErrorMap map_error_;
  const size_t output_limit_;

  int fd_ = -1;
  Delegate* delegate_ = nullptr;
  IoMessageLoop* loop_ = nullptr;
  IoMessageLoop::WatchId watch_ = 0;
  bool reading_ = true;  // read interest; dropped while the delegate ignores bytes
  uint64_t reads_ = 0;   // Read calls, to see whether the delegate read
  bool ended_ = false;   // a read met the end of the stream
  bool failed_ = false;  // error_ holds the failure
  NetError error_ = net::OK;
  bool report_posted_ = false;
  bool reported_ = false;

  std::vector<uint8_t> output_;
  size_t output_head_ = 0;  // bytes of output_ already sent
  // Invalidated when the descriptor closes.
  WeakPtrFactory<StreamDescriptor> weak_factory_{this};

  SEQUENCE_CHECKER(sequence_checker_);
};

// The common part of the stream transports whose data phase is one
// StreamDescriptor (pipe, serial line): bytes waiting reach the listener as
// OnReadable; the end of the stream closes the transport and reaches the
// listener as OnClosed.
class DescriptorTransport : public Transport, protected StreamDescriptor::Delegate {
 protected:
  DescriptorTransport(StreamDescriptor::Kind kind, StreamDescriptor::ErrorMap map_error,
                      size_t output_limit);

  void OnDescriptorReadable() override;
  void OnDescriptorClosed(NetError error) override;

  StreamDescriptor stream_;
};

}  // namespace base
