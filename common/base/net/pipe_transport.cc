#include "common/base/net/pipe_transport.h"

#include <cerrno>

#include "common/base/file_path.h"
#include "platform/descriptor_io.h"
#include "platform/pipe_folder.h"
#include "platform/poller.h"

namespace base {
namespace {

NetError PipeError(int) { return net::ERR_FAILED; }

}  // namespace

std::string PipeTransport::PipeFolder() { return JoinPath(DataDirectory(), "pipes"); }

PipeTransport::PipeTransport(const std::string& name, bool create)
    : DescriptorTransport(StreamDescriptor::Kind::kSocket, &PipeError, kOutputLimit),
      path_(JoinPath(PipeFolder(), name)),
      create_(create) {
  // Belongs to the thread that opens it, which need not be this one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

PipeTransport::~PipeTransport() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Close();
}

NetError PipeTransport::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Close();
  loop_ = IoMessageLoop::Current();
  if (loop_ == nullptr) return net::ERR_FAILED;
  NetError error = create_ ? Create() : Connect();
  if (error != net::OK) return error;
  open_ = true;
  if (listener_ != nullptr) listener_->OnOpened();
  return net::OK;
}

NetError PipeTransport::Create() {
  std::string folder = ParentDirectory(path_);
  CreateDirectoryRecursive(ParentDirectory(folder));
  if (platform::MakePrivateFolder(folder) != 0) return net::ERR_FAILED;
  if (platform::ListenUnix(path_, &listen_fd_, &listen_id_) != 0) return net::ERR_FAILED;
  listen_watch_ = loop_->WatchDescriptor(listen_fd_, platform::Poller::kReadable,
                                         [this](uint32_t) { AcceptClient(); });
  if (listen_watch_ == 0) {
    StopListening();
    return net::ERR_FAILED;
  }
  return net::OK;
}

NetError PipeTransport::Connect() {
  if (platform::CheckPrivateFolder(ParentDirectory(path_)) != 0) return net::ERR_FAILED;
  int fd;
  if (platform::ConnectUnix(path_, &fd) != 0) return net::ERR_FAILED;
  if (stream_.Attach(fd, this) != net::OK) {
    platform::CloseDescriptor(fd);
    return net::ERR_FAILED;
  }
  return net::OK;
}

void PipeTransport::AcceptClient() {
  int fd = platform::AcceptSocket(listen_fd_);
  if (fd == -EAGAIN || fd == -EWOULDBLOCK) return;
  // One client joins the pipe; nobody else may come after it.
  StopListening();
  if (fd >= 0) {
    if (stream_.Attach(fd, this) == net::OK) return;
    platform::CloseDescriptor(fd);
  }
  // No client could be taken: the pipe is broken, and the owner opens anew
  // (a listener left readable would be tried again on every turn).
  OnDescriptorClosed(net::ERR_FAILED);
}

void PipeTransport::StopListening() {
  if (listen_fd_ < 0) return;
  if (listen_watch_ != 0) loop_->Unwatch(listen_watch_);
  listen_watch_ = 0;
  // The name goes while the socket still listens: nobody can have taken it
  // over as stale in the meantime.
  platform::RemoveUnixSocketFile(path_, listen_id_);
  platform::CloseDescriptor(listen_fd_);
  listen_fd_ = -1;
}

void PipeTransport::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StopListening();
  stream_.Close();
  open_ = false;
}

int PipeTransport::Read(uint8_t* buffer, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (open_ && !stream_.is_open()) return 0;
  return stream_.Read(buffer, size);
}

int PipeTransport::Write(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!stream_.is_open()) return net::ERR_FAILED;
  return stream_.Write(data, size);
}

std::string PipeTransport::GetName() const { return "PIPE " + path_; }

}  // namespace base
