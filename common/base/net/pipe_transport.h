// Named pipes: AF_UNIX stream sockets in the private pipe folder, "pipes" in
// the data folder (SCADA_DATA_DIR when set; tests point it at a temporary
// folder). The folder is made 0700 by the end that creates a pipe, and both
// ends refuse a folder that is not private to this user. A pipe name is a
// plain name (platform::IsValidPipeName); the factory refuses any other.
//
// The creating end (a passive address) listens at "<folder>/<name>" and is
// open at once; it takes the first client that comes, then stops listening
// and removes the name, so that one pipe joins two ends. Until then reads
// give 0 and writes fail. The connecting end connects to an existing pipe.
// Neither end ever waits: reads give what is there. A peer that goes away is
// reported as OnClosed (0: it closed in order), and the owner opens anew.
// Every failure is ERR_FAILED.
//
// Thread contract: the owning thread only (see transport.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/base/message_loop.h"
#include "common/base/net/stream_descriptor.h"
#include "common/base/sequence_checker.h"
#include "platform/socket_ops.h"

namespace base {

class PipeTransport : public DescriptorTransport {
 public:
  static constexpr size_t kOutputLimit = 1 << 20;

  // The folder the pipes live in.
  static std::string PipeFolder();

  // The name must be a valid pipe name (the factory checks).
  PipeTransport(const std::string& name, bool create);
  ~PipeTransport() override;

  // 0, with OnOpened before it returns; ERR_FAILED.
  NetError Open() override;
  void Close() override;
  // The bytes read, 0 when nothing waits (or no client came yet), or
  // ERR_FAILED; ERR_INVALID_HANDLE when closed.
  int Read(uint8_t* buffer, uint32_t size) override;
  // size, or ERR_FAILED (also while no client has come).
  int Write(const uint8_t* data, uint32_t size) override;
  // "PIPE <path>".
  std::string GetName() const override;
  bool IsMessageOriented() const override { return false; }
  // The other end of a pipe is on this machine.
  bool IsLocalPeer() const override { return true; }

  const std::string& path() const { return path_; }
  bool creates() const { return create_; }

 private:
  NetError Create();
  NetError Connect();
  void AcceptClient();
  void StopListening();

  std::string path_;
  bool create_;
  int listen_fd_ = -1;
  platform::FileId listen_id_;
  IoMessageLoop* loop_ = nullptr;
  IoMessageLoop::WatchId listen_watch_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace base
