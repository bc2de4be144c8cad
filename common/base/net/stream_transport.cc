#include "common/base/net/stream_transport.h"

#include <cstring>

namespace base {

StreamTransportAdapter::StreamTransportAdapter(std::unique_ptr<Transport> stream,
                                               std::unique_ptr<FrameParser> framer)
    : Transport(stream->is_active()),
      stream_(std::move(stream)),
      framer_(std::move(framer)),
      read_buffer_(framer_->capacity()) {
  stream_->set_listener(this);
  open_ = stream_->is_open();
  if (open_) token_ = NewLivenessToken();
}

StreamTransportAdapter::~StreamTransportAdapter() { Close(); }

NetError StreamTransportAdapter::Open() {
  // A frame cut short by an earlier connection must not begin this one.
  framer_->Reset();
  KillLivenessToken(&token_);
  token_ = NewLivenessToken();
  return stream_->Open();
}

void StreamTransportAdapter::Close() {
  if (!open_) return;
  open_ = false;
  stream_->Close();
  Shut();
}

void StreamTransportAdapter::Shut() {
  framer_->Reset();
  KillLivenessToken(&token_);
}

int StreamTransportAdapter::Read(uint8_t*, uint32_t) { return net::ERR_UNEXPECTED; }

int StreamTransportAdapter::Write(const uint8_t* data, uint32_t size) {
  if (!stream_ || !open_) return net::ERR_INVALID_HANDLE;
  return stream_->Write(data, size);
}

std::string StreamTransportAdapter::GetName() const { return "MSG:" + stream_->GetName(); }

void StreamTransportAdapter::OnOpened() {
  open_ = true;
  if (!token_) token_ = NewLivenessToken();
  if (listener_ != nullptr) listener_->OnOpened();
}

void StreamTransportAdapter::OnClosed(NetError error) {
  open_ = false;
  Shut();
  if (listener_ != nullptr) listener_->OnClosed(error);
}

void StreamTransportAdapter::OnReadable() {
  if (!token_) return;
  RefPtr<LivenessToken> alive = token_;
  while (!alive->dead()) {
    bool refused = false;
    int n = ReadPacket(read_buffer_.data(), static_cast<uint32_t>(read_buffer_.size()), &refused);
    if (refused) {
      Close();
      if (listener_ != nullptr) listener_->OnClosed(net::ERR_FAILED);
      return;
    }
    if (n <= 0) return;
    if (listener_ != nullptr) listener_->OnData(read_buffer_.data(), static_cast<uint32_t>(n));
  }
}

NetError StreamTransportAdapter::OnAccepted(std::unique_ptr<Transport>& transport) {
  if (listener_ == nullptr) return net::ERR_FAILED;
  return listener_->OnAccepted(transport);
}

int StreamTransportAdapter::ReadPacket(uint8_t* buffer, uint32_t size, bool* refused) {
  if (!stream_) return net::ERR_INVALID_HANDLE;
  FrameParser& framer = *framer_;
  for (;;) {
    uint32_t needed = 0;
    bool ok = framer.FrameSize(framer.buffer(), framer.size(), &needed);
    // A length past the buffer, or short of what is buffered, is refused
    // like any other bad frame start.
    if (ok && (needed > framer.capacity() || needed < framer.size())) ok = false;
    if (!ok) {
      if (!framer.resync() || framer.size() == 0) {
        framer.Reset();
        *refused = true;
        return net::ERR_FAILED;
      }
      framer.DropFirstByte();
      continue;
    }
    framer.set_complete(needed == framer.size());
    if (framer.complete()) break;
    int n = stream_->Read(framer.write_pointer(), needed - framer.size());
    if (n <= 0) return n;  // nothing more yet, or the stream's error; the partial frame stays
    framer.Advance(static_cast<uint32_t>(n));
    counter_ += static_cast<uint32_t>(n);
  }
  uint32_t length = framer.size();
  if (length > size) return net::ERR_FAILED;  // stays buffered
  memcpy(buffer, framer.buffer(), length);
  framer.Reset();
  return static_cast<int>(length);
}

}  // namespace base
