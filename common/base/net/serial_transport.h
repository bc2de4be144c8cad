// A serial port: a termios line (platform/serial_line.h) opened raw and
// non-blocking with the settings of its address. Reads give what has arrived
// and never wait; a port whose device is there but silent reads 0 for ever,
// one whose device went away (the line hung up, a read failed) is reported
// as OnClosed. The time of a character on the line is read from the line
// as it was opened. What the line does not take of a write at once is held back
// (up to kOutputLimit) and sent as it drains. Every failure is ERR_FAILED.
//
// Thread contract: the owning thread only (see transport.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/base/net/stream_descriptor.h"
#include "common/base/sequence_checker.h"
#include "platform/serial_line.h"

namespace base {

class SerialTransport : public DescriptorTransport {
 public:
  // A minute of a line at 9600 baud.
  static constexpr size_t kOutputLimit = 64 * 1024;

  // device_path comes from platform::SerialDevicePath (the factory checks).
  SerialTransport(std::string device_path, platform::SerialSettings settings);
  ~SerialTransport() override;

  // 0, with OnOpened before it returns; ERR_FAILED when the line cannot be
  // opened or take the settings.
  NetError Open() override;
  void Close() override;
  // The bytes read, 0 when nothing waits, ERR_FAILED; ERR_INVALID_HANDLE
  // when closed.
  int Read(uint8_t* buffer, uint32_t size) override;
  // size or ERR_FAILED; ERR_INVALID_HANDLE when closed.
  int Write(const uint8_t* data, uint32_t size) override;
  // "Serial".
  std::string GetName() const override;
  bool IsMessageOriented() const override { return false; }
  // As the line was opened (0 before it was, or when its speed is unknown).
  std::optional<uint32_t> CharacterMicroseconds() const override { return character_us_; }

  const std::string& device_path() const { return device_path_; }
  const platform::SerialSettings& settings() const { return settings_; }

 private:
  std::string device_path_;
  platform::SerialSettings settings_;
  uint32_t character_us_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace base
