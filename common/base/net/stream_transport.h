// The stream adapter: a message-oriented transport over a stream transport
// (TCP, pipe, serial) and a FrameParser. Whenever the stream has bytes
// waiting it reads what the stream holds, up to kReadSize bytes a call, cuts
// every whole frame out of them with the parser and hands each one to its
// own listener with OnData, straight from its read buffer; a frame cut by
// the end of a read is kept for the next. OnDataEnd follows the frames of
// each readable event. The parser is asked about the bytes of one frame at
// a time, exactly as far as it said it needs them, so a frame never takes
// bytes of the next. Writes pass through unchanged:
// framing on the way out is the writer's.
//
// A frame that the parser refuses ends the connection when the parser's
// resync is clear (the bytes that follow are the rest of the refused frame,
// not a new one): the adapter closes and reports ERR_FAILED. With resync
// set, a refused frame is a false start: its first byte is dropped and the
// bytes after it are cut again, so that a frame behind a stray byte is
// taken. The parser refuses a start it cannot take and, once the frame is
// whole, one whose check fails (a checksum, a CRC), so a false start that
// looked like a frame's beginning costs one byte, not the frames behind it.
//
// Two optional bounds keep one peer from holding the thread: a read limit
// (bytes read and cut per readable event; the rest waits for the next pass
// of the loop, whose poller is level-triggered) and a frame time-out (a frame
// begun and not completed within it closes the connection, reported as
// ERR_TIMED_OUT). Both are off unless set. A line that carries noise sets a
// frame gap instead (with resync): the line's silence for that long bounds
// a frame, so a frame begun and left unfinished by it is a false start too.
// It is left behind a byte at a time as above, and the frames found in the
// bytes after its start are handed on; the connection stays.
//
// A line full of noise must not flood the log: every byte dropped goes
// through one bound. The first drop after a quiet minute has its line (the
// parser's reason for a refused start, or "frame not completed: the line
// was silent for G ms (N bytes dropped)"), the bytes dropped after it are
// counted, and the count goes out ("Bytes skipped before a frame start
// since the last line: N") with the first read a minute after the last
// line, and when the stream closes; the lines and the counts make up every
// byte dropped.
//
// Thread contract: the owning thread only (see transport.h). The listener
// may close or delete the adapter from inside OnData, OnDataEnd or OnClosed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/log_throttle.h"
#include "common/base/net/frame_parser.h"
#include "common/base/message_loop.h"
#include "common/base/net/transport.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"

namespace base {

class StreamTransportAdapter : public Transport, private TransportListener {
 public:
  // Owns both; becomes the stream's listener and takes its open and active
  // flags.
  StreamTransportAdapter(std::unique_ptr<Transport> stream, std::unique_ptr<FrameParser> framer);
  ~StreamTransportAdapter() override;  // Close

  // The stream's Open.
  NetError Open() override;
  // Closes the stream and drops any partial frame; not reported.
  void Close() override;
  // Always ERR_UNEXPECTED: frames arrive only through OnData.
  int Read(uint8_t* buffer, uint32_t size) override;
  // The stream's Write while open, else ERR_INVALID_HANDLE.
  int Write(const uint8_t* data, uint32_t size) override;
  // The stream's WriteGather while open, else ERR_INVALID_HANDLE.
  int WriteGather(const WriteSlice* slices, size_t count) override;
  // "MSG:" and the stream's name.
  std::string GetName() const override;
  bool IsMessageOriented() const override { return true; }
  bool IsLocalPeer() const override { return stream_ && stream_->IsLocalPeer(); }
  std::string GetPeerAddress() const override {
    return stream_ ? stream_->GetPeerAddress() : std::string();
  }

  // The stream's.
  std::optional<uint32_t> CharacterMicroseconds() const override {
    return stream_ ? stream_->CharacterMicroseconds() : std::nullopt;
  }

  Transport* stream() const { return stream_.get(); }
  FrameParser* framer() const { return framer_.get(); }

  // Bytes read and cut per readable event; 0 (the default): all there is.
  // A limit below kReadSize also bounds the read buffer. Set before the
  // first read.
  void set_read_limit(uint32_t bytes) { read_limit_ = bytes; }
  // Milliseconds a frame may take from its first bytes to its last; 0 (the
  // default): no limit.
  void set_frame_timeout(uint32_t ms) { frame_timeout_ms_ = ms; }
  // Milliseconds of silence that bound a frame (see the file comment); 0
  // (the default): none. Not with a frame time-out; with resync.
  void set_frame_gap(uint32_t ms) { frame_gap_ms_ = ms; }
  // Bytes of a frame not yet whole.
  uint32_t pending_bytes() const { return input_size_; }

  // The most bytes one read of the stream asks for: a session's whole window
  // of packets fits.
  static constexpr uint32_t kReadSize = 64 * 1024;
  // Bytes dropped (skipped while resynchronising, or left behind by the
  // line's silence) are logged, a line or a count, at most this often.
  static constexpr int64_t kSkippedLogMs = 60'000;

 private:
  enum class Cut { kWhole, kPartial, kRefused, kBroken };

  // Reads and hands on frames until the stream has no more for now, or the
  // adapter closed or went away (`alive` reads null).
  void ReadFrames(const WeakPtr<StreamTransportAdapter>& alive);
  // Hands on every whole frame of the read buffer and keeps what follows the
  // last one at its start; after the line's silence (`line_silent`) a frame
  // not yet whole is a false start too, and nothing is kept. False when the
  // adapter closed or went away.
  bool DeliverFrames(const WeakPtr<StreamTransportAdapter>& alive, bool line_silent);
  // The frame at the start of `data`: whole (*length its size), not yet
  // whole, refused by the parser (or by the framer's capacity), or refused
  // before the parser looked at a byte (no resync helps).
  Cut CutFrame(const uint8_t* data, uint32_t available, uint32_t* length);
  // A frame start refused for good: closes and reports ERR_FAILED.
  void Refuse();
  // The line of a count of skipped bytes not written; nothing for 0.
  void LogSkipped(uint32_t count);
  void Shut();
  // Starts the frame timer for a frame left partial, stops it when none is.
  void WatchPartialFrame(bool delivered);
  void OnFrameTimeout();
  // The frame gap passed: unless bytes came, cuts what is buffered as the
  // silent line left it.
  void OnFrameGap();

  // TransportListener, as the stream's listener.
  void OnOpened() override;
  void OnClosed(NetError error) override;
  void OnReadable() override;
  NetError OnAccepted(std::unique_ptr<Transport>& transport) override;

  std::unique_ptr<Transport> stream_;
  std::unique_ptr<FrameParser> framer_;
  // Bytes read and not yet handed on: kReadSize (or the read limit below
  // it), and room for a frame cut short by the previous read in front. Made
  // at the first read.
  std::vector<uint8_t> input_;
  uint32_t input_size_ = 0;
  // Set while frames are handed on: a listener that runs the loop inside
  // OnData must not have the adapter read again underneath it; the read is
  // done when the outer one is over.
  bool reading_ = false;
  bool read_again_ = false;
  bool live_ = false;  // opening or open; false once shut
  uint32_t read_limit_ = 0;
  uint32_t frame_timeout_ms_ = 0;
  uint32_t frame_gap_ms_ = 0;
  // Bytes dropped: a line or a count.
  LogThrottle skipped_log_{kSkippedLogMs};
  MethodTimer<StreamTransportAdapter> frame_timer_{this, &StreamTransportAdapter::OnFrameTimeout};
  // Invalidated when the adapter shuts or opens again.
  WeakPtrFactory<StreamTransportAdapter> weak_factory_{this};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace base
