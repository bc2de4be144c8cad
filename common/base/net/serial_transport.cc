/*
 * Opens a serial device and hands its descriptor to stream_, which then does the reading, writing
 * and closing; Open must succeed before bytes can move.
 */
#include "common/base/net/serial_transport.h"

namespace base {
namespace {

// Drops the errno value, so that stream_ reports system errors as ERR_FAILED.
NetError SerialError(int) { return net::ERR_FAILED; }

}  // namespace

SerialTransport::SerialTransport(std::string device_path, platform::SerialSettings settings)
    : DescriptorTransport(StreamDescriptor::Kind::kSerialLine, &SerialError, kOutputLimit),
      device_path_(std::move(device_path)),
      settings_(settings) {
  // Belongs to the thread that opens it, which need not be this one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

SerialTransport::~SerialTransport() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Close();
}

NetError SerialTransport::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Opening again first lets go of the line held so far.
  Close();
  int fd;
  if (platform::OpenSerialLine(device_path_, settings_, &fd) != 0) return net::ERR_FAILED;
  if (stream_.Attach(fd, this) != net::OK) {
    // stream_ did not take the descriptor, so it is still ours to close.
    platform::CloseSerialLine(fd);
    return net::ERR_FAILED;
  }
  character_us_ = platform::SerialCharacterMicroseconds(fd);
  open_ = true;
  // Called last, when the transport is fully open, so the listener may already use it.
  if (listener_ != nullptr) listener_->OnOpened();
  return net::OK;
}

void SerialTransport::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  stream_.Close();
  open_ = false;
}

int SerialTransport::Read(uint8_t* buffer, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return stream_.Read(buffer, size);
}

int SerialTransport::Write(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return stream_.Write(data, size);
}

std::string SerialTransport::GetName() const { return "Serial"; }

}  // namespace base
