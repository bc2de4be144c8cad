// Helpers the tests of the communication stack share: session packets built
// by hand, a transport listener that writes down what it hears, the cases of
// a listener acting on its transport from inside a notification, and a plain
// TCP client to test the transports against.
//
// Thread contract: the test's thread only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/string_util.h"
#include "common/base/net/transport.h"

namespace base {
namespace test {

// A session packet: the 16-bit little-endian length, then the body.
inline std::vector<uint8_t> Packet(const std::string& body) {
  std::vector<uint8_t> packet(body.size() + 2);
  packet[0] = static_cast<uint8_t>(body.size());
  packet[1] = static_cast<uint8_t>(body.size() >> 8);
  std::copy(body.begin(), body.end(), packet.begin() + 2);
  return packet;
}

// The pieces one after the other.
inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> pieces) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& piece : pieces)
    all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// One step of a line a test scripts: the bytes arrive, then the line is
// silent for then_ms; by then the receiver has taken `taken` good frames.
struct LineStep {
  std::vector<uint8_t> bytes;
  int64_t then_ms = 0;
  int taken = 0;
};

// The bytes a stream adapter's log tells as dropped (stream_transport.h),
// and the lines that tell them: a count ("Bytes skipped before a frame
// start since the last line: N") and a silence's line ("(N bytes dropped)")
// tell N each, and any other line that holds one of `refusals` (a parser's
// line for the one byte it refused) tells one.
struct DroppedBytes {
  uint64_t bytes = 0;
  int lines = 0;
};
inline DroppedBytes DroppedBytesTold(const std::vector<std::string>& lines,
                                     std::initializer_list<std::string_view> refusals) {
  constexpr std::string_view kCount = "Bytes skipped before a frame start since the last line: ";
  constexpr std::string_view kSilence = " bytes dropped)";
  DroppedBytes told;
  for (const std::string& line : lines) {
    if (const size_t at = line.find(kCount); at != std::string::npos) {
      told.bytes += std::stoull(line.substr(at + kCount.size()));
    } else if (const size_t end = line.find(kSilence); end != std::string::npos) {
      const size_t begin = line.rfind('(', end);
      told.bytes += std::stoull(line.substr(begin + 1, end - begin - 1));
    } else if (std::any_of(refusals.begin(), refusals.end(), [&](std::string_view refusal) {
                 return line.find(refusal) != std::string::npos;
               })) {
      ++told.bytes;
    } else {
      continue;
    }
    ++told.lines;
  }
  return told;
}

// Empty when the lines tell exactly `bytes` dropped in at most `most_lines`
// lines; else what they tell, and the lines that tell it, for a test's
// failure.
inline std::string DroppedBytesMismatch(const std::vector<std::string>& lines,
                                        std::initializer_list<std::string_view> refusals,
                                        uint64_t bytes, int most_lines) {
  const DroppedBytes told = DroppedBytesTold(lines, refusals);
  if (told.bytes == bytes && told.lines <= most_lines) return {};
  std::string text = StringPrintf("%llu bytes told in %d lines:",
                                  static_cast<unsigned long long>(told.bytes), told.lines);
  for (const std::string& line : lines) {
    if (DroppedBytesTold({line}, refusals).lines != 0) text += "\n  " + line;
  }
  return text;
}

// Writes down each notification as a line: "opened", "closed <error name>",
// "readable", "data <hex>", "accepted". The hooks run after the line is
// written; OnAccepted keeps the transport in `accepted` unless its hook
// takes it.
class RecordingListener : public TransportListener {
 public:
  void OnOpened() override { Note("opened"); if (on_opened) on_opened(); }
  void OnClosed(NetError error) override {
    Note(std::string("closed ") + NetErrorName(error));
    if (on_closed) on_closed(error);
  }
  void OnReadable() override { Note("readable"); if (on_readable) on_readable(); }
  void OnData(const uint8_t* data, uint32_t size) override {
    Note("data " + HexDump(data, size));
    if (on_data) on_data(data, size);
  }
  NetError OnAccepted(std::unique_ptr<Transport>& transport) override {
    Note("accepted");
    if (on_accepted) on_accepted(transport);
    if (transport) accepted.push_back(std::move(transport));
    return net::OK;
  }

  bool Heard(const std::string& event) const {
    for (const std::string& e : events)
      if (e == event) return true;
    return false;
  }
  // The "data" lines joined, without their prefix.
  std::string AllData() const {
    std::string all;
    for (const std::string& e : events)
      if (e.rfind("data ", 0) == 0) all += (all.empty() ? "" : " ") + e.substr(5);
    return all;
  }

  std::vector<std::string> events;
  std::vector<std::unique_ptr<Transport>> accepted;
  std::function<void()> on_opened;
  std::function<void(NetError)> on_closed;
  std::function<void()> on_readable;
  std::function<void(const uint8_t*, uint32_t)> on_data;
  std::function<void(std::unique_ptr<Transport>&)> on_accepted;

 private:
  void Note(const std::string& event) { events.push_back(event); }
};

// A listener that closes or deletes its transport from inside one of its own
// notifications: the transport must stop touching itself at once.
struct ReentryCase {
  const char* what;
  bool in_data;  // in OnData, else in OnClosed
  bool destroy;  // delete, else Close
};
inline constexpr ReentryCase kReentryCases[] = {
    {"close in OnData", true, false},
    {"delete in OnData", true, true},
    {"close in OnClosed", false, false},
    {"delete in OnClosed", false, true},
};

// Makes `events` act on *transport as the case says when its notification
// comes.
template <class T>
void ActInside(const ReentryCase& c, RecordingListener* events, std::unique_ptr<T>* transport) {
  auto act = [c, transport] {
    if (c.destroy)
      transport->reset();
    else
      (*transport)->Close();
  };
  if (c.in_data)
    events->on_data = [act](const uint8_t*, uint32_t) { act(); };
  else
    events->on_closed = [act](NetError) { act(); };
}

// A stream transport whose bytes the test hands in piece by piece: each Feed
// is one readiness, and a read never passes the piece it is in (as one TCP
// segment after another). Writes are kept joined in `written` and, one entry
// per call, in the test's `log` when it gives one (which outlives the
// stream); `read_sizes` tells what each read that found bytes asked for.
class ScriptedStream : public Transport {
 public:
  explicit ScriptedStream(bool open, std::vector<std::vector<uint8_t>>* log = nullptr)
      : log_(log) {
    open_ = open;
  }

  void Feed(const std::vector<uint8_t>& piece) {
    pieces_.push_back(piece);
    if (listener_ != nullptr) listener_->OnReadable();
  }
  // Bytes that have arrived while the loop was busy elsewhere: there to be
  // read, the listener not told yet.
  void Arrive(const std::vector<uint8_t>& piece) { pieces_.push_back(piece); }
  void PeerCloses(NetError error) {
    open_ = false;
    if (listener_ != nullptr) listener_->OnClosed(error);
  }

  NetError Open() override {
    open_ = true;
    if (listener_ != nullptr) listener_->OnOpened();
    return net::OK;
  }
  void Close() override { open_ = false; }
  int Read(uint8_t* buffer, uint32_t size) override {
    while (!pieces_.empty() && pieces_.front().empty()) pieces_.pop_front();
    if (pieces_.empty()) return 0;
    std::vector<uint8_t>& piece = pieces_.front();
    uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(piece.size()));
    std::copy(piece.begin(), piece.begin() + n, buffer);
    piece.erase(piece.begin(), piece.begin() + n);
    read_sizes.push_back(size);
    return static_cast<int>(n);
  }
  int Write(const uint8_t* data, uint32_t size) override {
    const WriteSlice slice{data, size};
    return WriteGather(&slice, 1);
  }
  int WriteGather(const WriteSlice* slices, size_t count) override {
    if (!open_) return net::ERR_SOCKET_NOT_CONNECTED;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < count; ++i)
      joined.insert(joined.end(), slices[i].data, slices[i].data + slices[i].size);
    const int size = static_cast<int>(joined.size());
    written.insert(written.end(), joined.begin(), joined.end());
    if (log_ != nullptr) log_->push_back(std::move(joined));
    return size;
  }
  std::string GetName() const override { return "script"; }
  bool IsMessageOriented() const override { return false; }
  std::optional<uint32_t> CharacterMicroseconds() const override { return character_us; }

  std::vector<uint8_t> written;
  // What CharacterMicroseconds answers: none (a stream that loses nothing)
  // unless the test makes it a line.
  std::optional<uint32_t> character_us;
  std::vector<uint32_t> read_sizes;

 private:
  std::vector<std::vector<uint8_t>>* log_;
  std::deque<std::vector<uint8_t>> pieces_;
};

// A plain blocking TCP client of the loopback address, the peer that the
// transports are tested against.
class RawClient {
 public:
  // From `from` (a loopback address such as "127.0.0.2", for tests of what
  // a server does per peer address), else from the kernel's choice.
  explicit RawClient(uint16_t port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
          bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool Send(const std::vector<uint8_t>& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What waits, without waiting: bytes appended to *out; false once the peer
  // has closed.
  bool ReceiveWaiting(std::vector<uint8_t>* out) {
    uint8_t buffer[4096];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        out->insert(out->end(), buffer, buffer + n);
        continue;
      }
      return n < 0;
    }
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace test
}  // namespace base
