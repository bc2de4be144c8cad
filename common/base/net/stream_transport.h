// The stream adapter: a message-oriented transport over a stream transport
// (TCP, pipe, serial) and a FrameParser. Whenever the stream has bytes
// waiting it cuts whole frames out of them with the parser and hands each
// one to its own listener with OnData; it never reads more than the frame
// being assembled still lacks, so a frame never takes bytes of the next.
// Writes pass through unchanged: framing on the way out is the writer's.
//
// A frame that the parser refuses ends the connection when the parser's
// resync is clear (the bytes that follow are the rest of the refused frame,
// not a new one): the adapter closes and reports ERR_FAILED. With resync
// set, refused bytes are skipped one at a time until a frame start is found.
//
// Thread contract: the owning thread only (see transport.h). The listener
// may close or delete the adapter from inside OnData or OnClosed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/net/frame_parser.h"
#include "common/base/net/liveness_token.h"
#include "common/base/net/transport.h"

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
  // "MSG:" and the stream's name.
  std::string GetName() const override;
  bool IsMessageOriented() const override { return true; }

  Transport* stream() const { return stream_.get(); }
  FrameParser* framer() const { return framer_.get(); }

 private:
  // One frame into buffer: its length, 0 when no whole frame is there yet,
  // or the stream's error. *refused tells a frame the parser refused (resync
  // clear); the partial frame is dropped then.
  int ReadPacket(uint8_t* buffer, uint32_t size, bool* refused);
  void Shut();

  // TransportListener, as the stream's listener.
  void OnOpened() override;
  void OnClosed(NetError error) override;
  void OnReadable() override;
  NetError OnAccepted(std::unique_ptr<Transport>& transport) override;

  std::unique_ptr<Transport> stream_;
  std::unique_ptr<FrameParser> framer_;
  std::vector<uint8_t> read_buffer_;  // one frame, framer capacity
  RefPtr<LivenessToken> token_;       // none while closed
};

}  // namespace base
