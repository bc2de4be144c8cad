// How the tag manager opens a device channel path: "{device!item}", or the
// server's own statistics "{Server!PCPU}". The real-time data provider
// implements it; tests put a fake in its place.
//
// Failures: a path that names no channel throws std::exception (a text) or
// a result code; the tag then has no channel from that text.
//
// Thread contract: "Main" only.
#pragma once

#include <memory>
#include <string_view>

#include "server/devices/channel_source.h"

namespace tags {

class ChannelOpener {
 public:
  // A new channel owned by the caller.
  virtual std::unique_ptr<devices::ChannelSource> OpenChannel(std::string_view path) = 0;

 protected:
  ~ChannelOpener() = default;
};

}  // namespace tags
