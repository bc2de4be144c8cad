// The local bridge through which other programs of the same user reach the
// OPC classes: JSON-RPC 2.0, a message a line, over an AF_UNIX socket in a
// private (0700) folder, served by a descriptor watch of the UI thread's
// loop. A peer of another user (SO_PEERCRED) is refused.
//
// Calls name "<interface>.<method>" of the type library and pass the
// method's parameters by name; "this" is the object called, a number the
// bridge handed out. A reply holds "hr" (the result code, signed) and the
// out values named as the method names them. Objects: "CoCreateInstance"
// {rclsid, riid} gives ppv; "IUnknown.AddRef" and "IUnknown.Release" count
// the handle, which goes at 0. Sinks: IConnectionPoint.Advise takes
// "pUnkSink", a number the peer chooses; the bridge then sends that sink's
// callbacks as notifications ("IOPCDataCallback.OnDataChange" with
// "pUnkSink" and the callback's parameters). "TypeLibrary" lists the
// classes and interfaces.
//
// Values: variants {"vt": type, "value": number or text}; file times as
// numbers of 100 ns since 1601; ids as "{...}" texts; a null text is JSON
// null.
//
// Bounds: lines up to 1 MiB (a longer one closes the connection), nesting
// 8, counts that match their arrays, 16 connections, 10,000 items and
// handles per connection, 4 MiB of replies the peer has not read (then it
// is closed). A connection's objects and sinks go with it.
//
// Thread contract: made, run and destroyed on the thread of its loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/opc/class_table.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "platform/socket_ops.h"

namespace opc {

struct BridgeLimits {
  size_t connections = 16;
  size_t items = 10000;   // items of groups and HDA handles, per connection
  size_t objects = 10000;  // handles per connection
  size_t unread_bytes = 4 << 20;
};

class OpcBridge {
 public:
  // Neither is owned; both outlive the bridge.
  OpcBridge(const ClassObjectTable* table, base::LogTarget* log, BridgeLimits limits = {});
  ~OpcBridge();
  OpcBridge(const OpcBridge&) = delete;
  OpcBridge& operator=(const OpcBridge&) = delete;

  // Listens at the path (its folder made 0700) on the current thread's
  // loop; 0 or an errno value (EADDRINUSE: another program listens there).
  int Start(const std::string& socket_path);
  // Closes every connection and the socket.
  void Stop();

  const std::string& socket_path() const { return path_; }
  size_t connection_count() const;

 private:
  class Connection;
  class Sink;

  void Accept();
  void Sweep();

  const ClassObjectTable* table_;
  base::PrefixedLogger log_;
  BridgeLimits limits_;
  base::IoMessageLoop* loop_ = nullptr;
  std::string path_;
  int listen_fd_ = -1;
  platform::FileId listen_id_;
  base::IoMessageLoop::WatchId listen_watch_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  bool sweep_posted_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<OpcBridge> weak_factory_{this};
};

// The bridge the application object owns from its construction to its
// end: null when `enabled` is false (OpcBridge=0 in the settings) or when
// it cannot listen (another client of this user has it); the reason is
// logged.
std::unique_ptr<OpcBridge> StartOpcBridge(bool enabled, const ClassObjectTable* table,
                                          base::LogTarget* log,
                                          const std::string& socket_path = DefaultBridgeSocketPath());
// The end, in order: the bridge closes (its connections' objects go), then
// every object still held is shut down (groups deleted, their links gone,
// HDA handles dropped), so nothing reaches the data link afterwards. Call
// before the data link's proxies go.
void StopOpcBridge(std::unique_ptr<OpcBridge>* bridge);

}  // namespace opc
