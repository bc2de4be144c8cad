/*
 * Tests the bridge end to end over a real AF_UNIX socket, with the bridge served on the test's own
 * thread. Nothing is accepted, read or answered until a test turns loop_, so waits go through
 * RunUntil, and long writes or child processes turn the loop through a callback. Requests travel
 * as JSON lines written by Peer or by the opc-probe program; Peer queues what comes back and sorts
 * replies from notifications by the "id" key. The later tests run the probe as a separate process,
 * which finds the socket through registration files written to a temporary folder.
 */
#include "client/opc/opc_bridge.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "client/opc/bridge_wire.h"
#include "client/opc/opc_test_support.h"
#include "client/opc/probe/probe.h"
#include "gtest/gtest.h"
#include "platform/descriptor_io.h"
#include "platform/socket_ops.h"
#include "testing/log_recorder.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace opc {
namespace {

using nlohmann::json;
using test_support::RunUntil;

// A peer of the bridge on the test's thread: it writes lines and collects
// what comes back while the test turns the loop.
class Peer {
 public:
  // Succeeds before the bridge has accepted: the kernel queues the connection until the loop
  // turns. Bridge-side state such as connection_count() therefore lags behind the constructor.
  explicit Peer(const std::string& path) { EXPECT_EQ(platform::ConnectUnix(path, &fd_), 0); }
  ~Peer() { Close(); }

  void Close() {
    // Resetting fd_ to -1 makes a second Close, or the destructor after one, do nothing instead of
    // closing a descriptor number that may have been reused.
    if (fd_ >= 0) platform::CloseDescriptor(fd_);
    fd_ = -1;
  }
  // Handles partial writes. When the socket is full it calls pump_ and tries again; the bridge
  // reads on this same thread, so a message larger than the socket buffer gets through only if
  // pump_ turns the loop. Any other error ends the send silently, and the test learns of a closed
  // connection from Read.
  void Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = platform::WriteSome(fd_, true, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (n < 0 && errno == EAGAIN) pump_();
      else return;
    }
  }
  // Reads what waits; false once the bridge closed the connection.
  bool Read() {
    char buffer[65536];
    // Drains the socket until it would block, so one call takes in everything the bridge has
    // written so far.
    for (;;) {
      ssize_t n = platform::ReadSome(fd_, buffer, sizeof buffer);
      if (n > 0) {
        // One read may hold several lines or end in the middle of one; reader_ keeps the
        // unfinished rest for the next read. A line that is not JSON makes parse throw.
        reader_.Append(std::string_view(buffer, static_cast<size_t>(n)));
        while (auto line = reader_.Next()) messages.push_back(json::parse(*line));
        continue;
      }
      // End of stream and real errors both count as closed; EAGAIN just means nothing more waits.
      // Lines received before the close are already in messages, so a last error reply can still
      // be examined.
      if (n == 0 || errno != EAGAIN) closed = true;
      return !closed;
    }
  }
  // Sends one request and turns the loop until the reply with its id arrives. Other messages read
  // on the way stay queued, so notifications that overtake the reply are not lost.
  json Call(base::IoMessageLoop& loop, const std::string& method, json params) {
    const int64_t id = next_id_++;
    Send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n");
    json reply;
    // An EXPECT, since the ASSERT macros need a function that returns void. After a timeout the
    // reply returned is null.
    EXPECT_TRUE(RunUntil(loop, [&] {
      Read();
      for (auto it = messages.begin(); it != messages.end(); ++it)
        if (it->contains("id") && (*it)["id"] == id) {
          reply = *it;
          // The erase invalidates `it`, so the search has to return here; the reply was copied out
          // first.
          messages.erase(it);
          return true;
        }
      // Checked after the queue, so a reply that came just before the close is still found.
      // Without a reply, the close ends the wait at once instead of letting it time out.
      return closed;
    })) << method;
    return reply;
  }
  // The result of a call, which must not fail.
  json Result(base::IoMessageLoop& loop, const std::string& method, json params) {
    json reply = Call(loop, method, std::move(params));
    EXPECT_TRUE(reply.contains("result")) << method << " " << reply.dump();
    // Negative codes are failures; 0 and positive codes pass. A result without "hr" counts as 0.
    EXPECT_GE(reply["result"].value("hr", 0), 0) << method << " " << reply.dump();
    return reply["result"];
  }
  std::vector<json> Notifications() {
    std::vector<json> out;
    // Takes out the messages without an "id" key and leaves the rest for Call. An error reply
    // whose id is null still has the key, so it stays queued.
    std::erase_if(messages, [&](const json& m) {
      if (m.contains("id")) return false;
      out.push_back(m);
      return true;
    });
    return out;
  }

  int fd() const { return fd_; }
  // Parsed lines in order of arrival that nobody has taken yet. Call and Notifications remove what
  // they return; tests that send raw lines look here directly and clear it themselves.
  std::vector<json> messages;
  bool closed = false;
  // What Send does while the socket is full. The default does nothing, so tests that send more
  // than the socket buffer holds replace it with a turn of the loop.
  std::function<void()> pump_ = [] {};

 private:
  int fd_ = -1;
  LineReader reader_;
  int64_t next_id_ = 1;
};

// Gives each test a class table, a log recorder and a socket path of its own. The bridge is not
// started here, so a test can choose its limits or go through StartOpcBridge instead.
class OpcBridgeTest : public test::OpcFixture {
 protected:
  OpcBridgeTest() : dir_("opc_bridge") {
    RegisterClassObjects(&table_, Source(), &metrix_);
    // The folders under the temporary one do not exist yet; starting the bridge makes them.
    socket_ = dir_.path() + "/run/Marbelquist/opc-bridge";
  }
  void Start(BridgeLimits limits = {}) {
    // A failed ASSERT here leaves only this helper, not the calling test.
    bridge_ = std::make_unique<OpcBridge>(&table_, &log_, limits);
    ASSERT_EQ(bridge_->Start(socket_), 0);
  }
  // A DA server object's handle and a group on it advised to sink 5, then
  // its items.
  json MakeWatchedGroup(Peer& peer, std::vector<std::string> items) {
    // Each step needs the handle from the reply before it: the server gives the group, the group
    // its connection point container, and the container the point that takes the sink.
    json server = peer.Result(loop_, "CoCreateInstance",
                              {{"rclsid", ids::kClassOpcServer.ToString()},
                               {"riid", ids::kOpcServer.ToString()}})["ppv"];
    json group = peer.Result(loop_, "IOPCServer.AddGroup",
                             {{"this", server}, {"szName", nullptr}, {"bActive", true},
                              {"dwRequestedUpdateRate", 0}, {"hClientGroup", 42},
                              {"riid", ids::kOpcItemMgt.ToString()}})["ppUnk"];
    json container = peer.Result(loop_, "IUnknown.QueryInterface",
                                 {{"this", group},
                                  {"riid", ids::kConnectionPointContainer.ToString()}})["ppvObject"];
    json point = peer.Result(loop_, "IConnectionPointContainer.FindConnectionPoint",
                             {{"this", container}, {"riid", ids::kOpcDataCallback.ToString()}})["ppCP"];
    // 5 is the test's own number and comes back as "pUnkSink" in the notifications. Advising
    // before AddItems means the sink is in place when the items arrive.
    peer.Result(loop_, "IConnectionPoint.Advise", {{"this", point}, {"pUnkSink", 5}});
    json defs = json::array();
    // The client handle is the item's index, so {"TIT.1", "TS.1"} are reported as phClientItems
    // [0, 1].
    for (size_t i = 0; i < items.size(); ++i) defs.push_back({{"szItemID", items[i]}, {"hClient", i}});
    peer.Result(loop_, "IOPCItemMgt.AddItems",
                {{"this", group}, {"dwCount", items.size()}, {"pItemArray", defs}});
    return group;
  }

  test_support::ScopedTempDir dir_;
  test_support::LogRecorder log_;
  ClassObjectTable table_;
  std::string socket_;
  // Declared last and so destroyed first: the bridge holds plain pointers to table_ and log_.
  std::unique_ptr<OpcBridge> bridge_;
};

TEST_F(OpcBridgeTest, ServesGroupsAndSendsChangesAsNotifications) {
  Start();
  struct stat info;
  ASSERT_EQ(stat((dir_.path() + "/run/Marbelquist").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  Peer peer(socket_);
  MakeWatchedGroup(peer, {"TIT.1", "TS.1"});
  std::vector<json> notes;
  // Notifications empties the peer's queue at each poll, so what it returns is gathered in notes.
  ASSERT_TRUE(RunUntil(loop_, [&] {
    peer.Read();
    for (auto& n : peer.Notifications()) notes.push_back(n);
    return !notes.empty();
  }));
  json p = notes[0]["params"];
  EXPECT_EQ(notes[0]["method"], "IOPCDataCallback.OnDataChange");
  EXPECT_EQ(p["pUnkSink"], 5);
  EXPECT_EQ(p["hGroup"], 42);
  EXPECT_EQ(p["dwCount"], 2);
  EXPECT_EQ(p["phClientItems"], json({0, 1}));
  // Nothing has been emitted yet: an empty variant carries its type 0 and no "value" key, and the
  // quality 0x20 has its top two bits clear, which OPC counts as bad.
  EXPECT_EQ(p["pvValues"][0], json({{"vt", 0}}));
  EXPECT_EQ(p["pwQualities"], json({0x20, 0x20}));

  Item("TS.1")->Emit({1.0, 0, 134116992000000000ULL});
  // Drops the first delivery, so that notes[0] below is the one caused by Emit.
  notes.clear();
  ASSERT_TRUE(RunUntil(loop_, [&] {
    peer.Read();
    for (auto& n : peer.Notifications()) notes.push_back(n);
    return !notes.empty();
  }));
  p = notes[0]["params"];
  // The first entry must be the changed TS.1, not TIT.1, which still has no value. The number 1.0
  // arrives as a boolean variant (type 11), whose true is -1. Quality 0xC0 is OPC's "good", and
  // the time passes through unchanged.
  EXPECT_EQ(p["pvValues"][0], json({{"vt", 11}, {"value", -1}}));
  EXPECT_EQ(p["pwQualities"][0], 0xC0);
  EXPECT_EQ(p["pftTimeStamps"][0], 134116992000000000ULL);
  EXPECT_EQ(p["hrMasterquality"], 0);
}

// Calls sent in one write are served in one turn: items added and then
// advised that way get their current values in one notification.
TEST_F(OpcBridgeTest, CallsOfOneWriteAreServedInOneTurn) {
  Start();
  Peer peer(socket_);
  // No reply is read between these calls, so the handles are foretold: the server is 1, its group
  // 2, the container 3 and the connection point 4. An extra call that hands out an object would
  // shift the numbers after it.
  auto line = [](int id, const char* method, json params) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
  };
  // Handles count from 1 on a new connection.
  peer.Send(line(1, "CoCreateInstance", {{"rclsid", ids::kClassOpcServer.ToString()},
                                         {"riid", ids::kOpcServer.ToString()}}) +
            line(2, "IOPCServer.AddGroup", {{"this", 1}, {"dwRequestedUpdateRate", 0},
                                            {"hClientGroup", 3}, {"riid", ids::kOpcItemMgt.ToString()}}) +
            line(3, "IOPCItemMgt.AddItems",
                 {{"this", 2}, {"dwCount", 2},
                  {"pItemArray", {{{"szItemID", "FREQ"}, {"hClient", 8}}, {{"szItemID", "TIT.1"}, {"hClient", 9}}}}}) +
            line(4, "IUnknown.QueryInterface", {{"this", 2}, {"riid", ids::kConnectionPointContainer.ToString()}}) +
            line(5, "IConnectionPointContainer.FindConnectionPoint",
                 {{"this", 3}, {"riid", ids::kOpcDataCallback.ToString()}}) +
            line(6, "IConnectionPoint.Advise", {{"this", 4}, {"pUnkSink", 1}}));
  std::vector<json> notes;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    peer.Read();
    for (auto& n : peer.Notifications()) notes.push_back(n);
    return !notes.empty();
  }));
  ASSERT_EQ(peer.messages.size(), 6u);  // every call answered before the delivery
  for (const auto& reply : peer.messages) EXPECT_GE(reply["result"]["hr"], 0) << reply.dump();
  // Here the items are added before Advise, the reverse of MakeWatchedGroup, and both still come
  // in a single notification.
  EXPECT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["params"]["phClientItems"], json({8, 9}));
  EXPECT_EQ(notes[0]["params"]["hGroup"], 3);
}

TEST_F(OpcBridgeTest, RefusesBadMessagesAndKeepsServing) {
  Start();
  Peer peer(socket_);
  // The nested case has ten levels (the message, params and eight arrays) against a limit of 8. It
  // gets kInvalidRequest although no method "M" exists, so depth is judged before the method is
  // looked up. The 200,000 braces are far below the line limit of 1 MiB, so they too are refused
  // for depth and not for length.
  struct Case {
    std::string line;
    int code;
  } cases[] = {
      {"garbage", kParseError},
      {R"({"jsonrpc":"2.0","id":1,"method":"IOPCServer.Nope","params":{"this":1}})", kMethodNotFound},
      {R"({"jsonrpc":"2.0","id":2,"method":"IOPCDataCallback.OnDataChange","params":{}})",
       kMethodNotFound},  // a callback is the peer's to implement
      {R"({"jsonrpc":"2.0","id":3,"method":"IOPCServer.GetStatus","params":{"this":99}})",
       kInvalidParams},  // no such object
      {R"({"jsonrpc":"2.0","id":4,"method":"CoCreateInstance","params":{"rclsid":"x","riid":"y"}})",
       kInvalidParams},
      {R"({"jsonrpc":"2.0","id":5,"method":"M","params":{"a":[[[[[[[[1]]]]]]]]}})", kInvalidRequest},
      {std::string(200000, '{'), kInvalidRequest},
  };
  for (const auto& c : cases) {
    peer.Send(c.line + "\n");
    // Read must stay true: a bridge that closed the connection over a bad message would fail the
    // wait. All the cases share one connection.
    ASSERT_TRUE(RunUntil(loop_, [&] { return peer.Read() && !peer.messages.empty(); }))
        << c.line.substr(0, 60);
    EXPECT_EQ(peer.messages[0]["error"]["code"], c.code) << c.line.substr(0, 60);
    peer.messages.clear();
  }
  // A notification gets no answer, not even an error; the next call does.
  peer.Send(R"({"jsonrpc":"2.0","method":"IOPCServer.Nope"})" "\n");
  // Call numbers its requests from 1, as a line above did; clearing messages after each case keeps
  // an old reply from being taken for this one.
  json reply = peer.Call(loop_, "CoCreateInstance", {{"rclsid", ids::kClassOpcHdaServer.ToString()},
                                                     {"riid", ids::kOpcServer.ToString()}});
  // A failure of the method itself comes as "hr" in a result, while the refusals above come as
  // "error".
  EXPECT_EQ(reply["result"]["hr"], E_NOINTERFACE);
  // Messages are served in order, so an answer to the notification would have come before this
  // reply and still be queued.
  EXPECT_TRUE(peer.messages.empty());
}

// A call whose handling throws what no handler expects is answered E_FAIL,
// the text logged, and the calls behind it are served.
TEST_F(OpcBridgeTest, ACallThatThrowsIsAnsweredAndTheNextServed) {
  // Not derived from std::exception, so a handler for that type would miss it; hence "an unknown
  // exception" in the log.
  struct Unexpected {};
  Start();
  Peer peer(socket_);
  json server = peer.Result(loop_, "CoCreateInstance", {{"rclsid", ids::kClassOpcServer.ToString()},
                                                        {"riid", ids::kOpcServer.ToString()}})["ppv"];
  json group = peer.Result(loop_, "IOPCServer.AddGroup",
                           {{"this", server}, {"dwRequestedUpdateRate", 0}, {"hClientGroup", 1},
                            {"riid", ids::kOpcItemMgt.ToString()}})["ppUnk"];
  // Adding an item opens it at the source, so the throw passes up through AddItems.
  metrix_.on_open = [](std::string_view) { throw Unexpected{}; };
  json reply = peer.Call(loop_, "IOPCItemMgt.AddItems",
                         {{"this", group}, {"dwCount", 1},
                          {"pItemArray", {{{"szItemID", "TIT.1"}, {"hClient", 1}}}}});
  EXPECT_EQ(reply["result"]["hr"], E_FAIL) << reply.dump();
  EXPECT_TRUE(log_.Has("IOPCItemMgt.AddItems failed: an unknown exception"))
      << testing::PrintToString(log_.lines());
  metrix_.on_open = nullptr;
  // The same item on the same group: the call that threw left nothing behind that stops it from
  // being added.
  json added = peer.Result(loop_, "IOPCItemMgt.AddItems",
                           {{"this", group}, {"dwCount", 1},
                            {"pItemArray", {{{"szItemID", "TIT.1"}, {"hClient", 1}}}}});
  EXPECT_EQ(added["ppErrors"], json({0}));
}

TEST_F(OpcBridgeTest, CountsMustMatchTheirArrays) {
  // A limit of 3 lets a handful of items reach it.
  Start(BridgeLimits{.items = 3});
  Peer peer(socket_);
  json server = peer.Result(loop_, "CoCreateInstance", {{"rclsid", ids::kClassOpcServer.ToString()},
                                                        {"riid", ids::kOpcServer.ToString()}})["ppv"];
  json group = peer.Result(loop_, "IOPCServer.AddGroup",
                           {{"this", server}, {"szName", "g"}, {"dwRequestedUpdateRate", 0},
                            {"riid", ids::kOpcItemMgt.ToString()}})["ppUnk"];
  json one = json::array({{{"szItemID", "TIT.1"}}});
  // The array has one element, so a count of 1 alone would fit. 4294967295 is the largest 32-bit
  // unsigned number, -1 would wrap to it if merely cast, and "1" is text.
  for (json count : {json(2), json(0), json(4294967295u), json(-1), json("1")}) {
    json reply = peer.Call(loop_, "IOPCItemMgt.AddItems",
                           {{"this", group}, {"dwCount", count}, {"pItemArray", one}});
    EXPECT_EQ(reply["error"]["code"], kInvalidParams) << count;
  }
  json reply = peer.Call(loop_, "IOPCItemMgt.RemoveItems",
                         {{"this", group}, {"dwCount", 3}, {"phServer", {0}}});
  EXPECT_EQ(reply["error"]["code"], kInvalidParams);
  // Past the connection's items: refused whole.
  json four = json::array();
  for (int i = 0; i < 4; ++i) four.push_back({{"szItemID", "TIT.2"}});
  // The count matches the array this time, but 4 exceeds the limit of 3.
  reply = peer.Call(loop_, "IOPCItemMgt.AddItems", {{"this", group}, {"dwCount", 4}, {"pItemArray", four}});
  EXPECT_EQ(reply["error"]["code"], kInvalidParams);  // more than a connection may hold at all
  json three = json::array({four[0], four[1], four[2]});
  // Fills the limit exactly, which works only because none of the four refused items was kept.
  reply = peer.Result(loop_, "IOPCItemMgt.AddItems", {{"this", group}, {"dwCount", 3}, {"pItemArray", three}});
  EXPECT_EQ(reply["ppErrors"], json({0, 0, 0}));
  json hda = peer.Result(loop_, "CoCreateInstance", {{"rclsid", ids::kClassOpcHdaServer.ToString()},
                                                     {"riid", ids::kOpcHdaServer.ToString()}})["ppv"];
  reply = peer.Call(loop_, "IOPCHDA_Server.GetItemHandles",
                    {{"this", hda}, {"dwCount", 1}, {"pszItemID", {"TIT.1"}}, {"phClient", {1}}});
  // HDA handles share the limit with group items: 3 held and 1 asked for make 4. One handle would
  // fit on an empty connection, so this is a result with E_OUTOFMEMORY and not kInvalidParams as
  // above.
  EXPECT_EQ(reply["result"]["hr"], E_OUTOFMEMORY);
  // Null texts where a text is needed.
  reply = peer.Call(loop_, "IOPCServer.GetGroupByName",
                    {{"this", server}, {"szName", nullptr}, {"riid", ids::kOpcItemMgt.ToString()}});
  EXPECT_EQ(reply["result"]["hr"], E_INVALIDARG);
  reply = peer.Call(loop_, "IOPCBrowseServerAddressSpace.GetItemID",
                    {{"this", server}, {"szItemDataID", nullptr}});
  EXPECT_EQ(reply["result"]["hr"], E_INVALIDARG);
}

TEST_F(OpcBridgeTest, ALineTooLongClosesTheConnection) {
  Start();
  Peer peer(socket_);
  // The line is larger than the socket buffer, so Send needs the bridge to read meanwhile.
  peer.pump_ = [&] { loop_.DoWork(); };
  // No newline is sent, so the bridge has to refuse on length alone, without waiting for the line
  // to end. It may close before all the bytes are written; Send then gives up.
  peer.Send(std::string(kMaxLineBytes + 10, ' '));
  ASSERT_TRUE(RunUntil(loop_, [&] { return !peer.Read(); }));
  ASSERT_FALSE(peer.messages.empty());
  EXPECT_EQ(peer.messages[0]["error"]["code"], kInvalidRequest);
  // Waited for, not read at once: the peer seeing the close does not prove that the bridge has
  // already dropped the connection from its list.
  ASSERT_TRUE(RunUntil(loop_, [&] { return bridge_->connection_count() == 0; }));
}

TEST_F(OpcBridgeTest, APeerThatReadsNothingIsClosed) {
  Start(BridgeLimits{.unread_bytes = 64 * 1024});
  Peer peer(socket_);
  // Without this wait the count could still be 0 because nothing was accepted yet, and the wait
  // for 0 below would pass at once.
  ASSERT_TRUE(RunUntil(loop_, [&] { return bridge_->connection_count() == 1; }));
  std::string calls;
  for (int i = 0; i < 400; ++i)
    calls += json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "TypeLibrary"}}.dump() + "\n";
  peer.pump_ = [&] { loop_.DoWork(); };
  // The peer never calls Read, so the replies to the 400 calls pile up until they pass the 64 KiB
  // allowed here.
  peer.Send(calls);
  ASSERT_TRUE(RunUntil(loop_, [&] { return bridge_->connection_count() == 0; }));
  EXPECT_TRUE(log_.Has("unread")) << testing::PrintToString(log_.lines());
}

TEST_F(OpcBridgeTest, AConnectionsObjectsGoWithIt) {
  Start();
  auto peer = std::make_unique<Peer>(socket_);
  MakeWatchedGroup(*peer, {"TIT.1"});
  ASSERT_EQ(Item("TIT.1")->link_count(), 1u);
  // Closes the socket without Release or Unadvise. The bridge notices on a later turn of the loop
  // and must then drop the group, whose item holds the link counted above.
  peer.reset();
  ASSERT_TRUE(RunUntil(loop_, [&] { return Item("TIT.1")->link_count() == 0; }));
  ASSERT_TRUE(RunUntil(loop_, [&] { return bridge_->connection_count() == 0; }));
}

TEST_F(OpcBridgeTest, SixteenConnectionsAtMost) {
  Start();
  std::vector<std::unique_ptr<Peer>> peers;
  // The 17th connect succeeds too, since the kernel queues it; the refusal shows as a close once
  // the bridge has accepted it.
  for (int i = 0; i < 17; ++i) peers.push_back(std::make_unique<Peer>(socket_));
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (auto& p : peers) p->Read();
    return peers[16]->closed;
  }));
  EXPECT_EQ(bridge_->connection_count(), 16u);
  // The last connection within the limit still works after the refusal.
  EXPECT_EQ(peers[15]->Result(loop_, "TypeLibrary", json::object())["name"], "MarbelquistScadaLib");
}

TEST_F(OpcBridgeTest, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Start();
  // Let the other user reach the socket, so that only the bridge's own
  // check stands in the way.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir_.path() + "/run").c_str(), 0755), 0);
  // Search permission is enough to reach a socket whose name is known; connecting also needs write
  // permission on the socket itself, given next.
  ASSERT_EQ(chmod((dir_.path() + "/run/Marbelquist").c_str(), 0711), 0);
  ASSERT_EQ(chmod(socket_.c_str(), 0777), 0);
  // The child shares this process's image, so it leaves by _exit on every path: a normal return
  // would run the rest of the tests and the destructors, which belong to the parent. Its exit code
  // tells the failing step: 10 changing user, 11 connecting, 12 answered, 13 neither answered nor
  // closed.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it.
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    int fd;
    if (platform::ConnectUnix(socket_, &fd) != 0) _exit(11);
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"TypeLibrary"})" "\n";
    platform::WriteSome(fd, true, call.data(), call.size());
    char buffer[64];
    // Up to 500 tries 10 ms apart, 5 seconds in all. A negative n, whether nothing waits yet or an
    // error, is tried again.
    for (int i = 0; i < 500; ++i) {
      ssize_t n = platform::ReadSome(fd, buffer, sizeof buffer);
      if (n == 0) _exit(0);   // closed without an answer
      if (n > 0) _exit(12);   // answered
      usleep(10000);
    }
    _exit(13);
  }
  int status = -1;
  // WNOHANG, because the bridge that must refuse the child runs on this thread: a blocking wait
  // would keep it from accepting.
  ASSERT_TRUE(RunUntil(loop_, [&] { return waitpid(child, &status, WNOHANG) == child; }, 10000));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(log_.Has("another user"));
  EXPECT_EQ(bridge_->connection_count(), 0u);
}

TEST_F(OpcBridgeTest, StartingAndStopping) {
  EXPECT_EQ(StartOpcBridge(false, &table_, &log_, socket_), nullptr);
  EXPECT_TRUE(log_.Has("Off"));
  std::unique_ptr<OpcBridge> first = StartOpcBridge(true, &table_, &log_, socket_);
  ASSERT_NE(first, nullptr);
  // A second client of the same user runs without one.
  EXPECT_EQ(StartOpcBridge(true, &table_, &log_, socket_), nullptr);
  // Connects after the second start has failed, which shows that the attempt left the first
  // bridge's socket in place.
  Peer peer(socket_);
  json server = peer.Result(loop_, "CoCreateInstance", {{"rclsid", ids::kClassOpcServer.ToString()},
                                                        {"riid", ids::kOpcServer.ToString()}})["ppv"];
  EXPECT_EQ(server, 1);
  StopOpcBridge(&first);
  EXPECT_EQ(first, nullptr);
  ASSERT_TRUE(RunUntil(loop_, [&] { return !peer.Read(); }));
  EXPECT_TRUE(ObjectsStopped());
  // The stop reaches beyond the bridge: the table itself now refuses to create objects, even for a
  // caller in this process.
  base::RefPtr<OpcObject> object;
  EXPECT_EQ(table_.CreateInstance(ids::kClassOpcServer, ids::kUnknown, &object),
            CO_E_SERVER_STOPPING);
  struct stat info;
  EXPECT_NE(stat(socket_.c_str(), &info), 0);  // the socket file went
}

// opc-probe as its own process against a bridge this test serves.
class OpcProbeTest : public OpcBridgeTest {
 protected:
  OpcProbeTest() {
    // The files name the socket and lie under the folder that Run passes as XDG_DATA_HOME, so the
    // probe finds this test's bridge and not one installed for the user.
    std::string error;
    EXPECT_TRUE(WriteRegistrationFiles(dir_.path() + "/data/Marbelquist", "/usr/bin/client",
                                       socket_, &error))
        << error;
  }
  // Runs the probe to its end, serving the bridge meanwhile.
  int Run(std::vector<std::string> args, std::string* output) {
    server::test::Process probe(OPC_PROBE_BINARY, std::move(args),
                                {"XDG_DATA_HOME=" + dir_.path() + "/data"});
    // The probe waits for replies that come from this thread, so the loop has to turn until it
    // exits.
    const int status = probe.WaitForExit([&] { loop_.DoWork(); });
    *output = probe.Output();
    // -1 for a probe ended by a signal; it cannot be mistaken for an exit code, which lies between
    // 0 and 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(OpcProbeTest, BrowsesAndAsksForHandles) {
  Start();
  std::string out;
  EXPECT_EQ(Run({"browse"}, &out), probe::kExitOk);
  EXPECT_EQ(out, "Подстанция\nСтатистика сервера\nЧастота\n");
  EXPECT_EQ(Run({"browse", "--flat", "GROUP.1"}, &out), probe::kExitOk);
  EXPECT_EQ(out, "TIT.2\nTIT.1\n");
  EXPECT_EQ(Run({"browse", "Подстанция"}, &out), probe::kExitOk);  // a name it listed
  EXPECT_EQ(out, "Ячейка\nВыключатель\n");
  // One bad item is enough for the failure code, yet the good one is still printed. Each line
  // holds the item, its handle or "-", and its error code.
  EXPECT_EQ(Run({"--class", "Marbelquist.ScadaOpcHda.1", "hda-handles", "TIT.1", "nonsense"}, &out),
            probe::kExitFailure);
  EXPECT_EQ(out, "TIT.1\t0\t0x00000000\nnonsense\t-\t0xC0040008\n");
  // The class is named without the ".1" used above; both names reach the HDA server.
  EXPECT_EQ(Run({"--class", "Marbelquist.ScadaOpcHda", "call", "IOPCHDA_AsyncRead.ReadRaw",
                 R"({"htStartTime":{"bString":true,"szTime":"NOW-1D"},)"
                 R"("htEndTime":{"bString":true,"szTime":"NOW"},"dwNumItems":0,"phServer":[]})"},
                &out),
            probe::kExitFailure);
  // The result code is printed as a signed decimal, so E_NOTIMPL appears as -2147467263.
  EXPECT_NE(out.find(std::to_string(E_NOTIMPL)), std::string::npos) << out;
  // Keys are printed in alphabetical order, here and in the lines expected by the tests below,
  // which lets them compare plain text.
  EXPECT_EQ(Run({"call", "IOPCBrowseServerAddressSpace.QueryOrganization"}, &out), probe::kExitOk);
  EXPECT_EQ(out, "{\"hr\":0,\"pNameSpaceType\":1}\n");
}

TEST_F(OpcProbeTest, WatchPrintsALinePerChangeUntilTheServerGoes) {
  Start();
  // Started directly and not through Run, which returns only after the probe ends: this test has
  // to emit values while it watches.
  server::test::Process probe(OPC_PROBE_BINARY, {"watch", "TIT.1", "TS.1"},
                              {"XDG_DATA_HOME=" + dir_.path() + "/data"});
  auto wait_for = [&](const std::string& text) {
    return RunUntil(loop_, [&] { return probe.Output().find(text) != std::string::npos; }, 30000);
  };
  // Waits for the empty first value (32 is 0x20), so that the watch is in place before anything is
  // emitted.
  ASSERT_TRUE(wait_for(R"({"item":"TS.1","quality":32,"timestamp":0,"vt":0})"));
  Item("TIT.1")->Emit({2.5, 0, 134116992000000000ULL});
  Item("TS.1")->Emit({1.0, 0, 134116992000000000ULL});
  ASSERT_TRUE(wait_for(R"({"item":"TS.1","quality":192,"timestamp":134116992000000000,"value":-1,"vt":11})"))
      << probe.Output();
  // Not waited for: TIT.1 was emitted before TS.1, whose line has already arrived. Its 2.5 stays a
  // double (type 5), while the 1.0 of TS.1 became a boolean.
  EXPECT_NE(probe.Output().find(R"({"item":"TIT.1","quality":192,"timestamp":134116992000000000,"value":2.5,"vt":5})"),
            std::string::npos);
  // Closing the connection from the bridge's side is how the watch ends, and the probe counts that
  // as success.
  bridge_->Stop();
  const int status = probe.WaitForExit([&] { loop_.DoWork(); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), probe::kExitOk);
}

TEST_F(OpcProbeTest, AScriptIsSentInOneWrite) {
  Start();
  const std::string script = dir_.path() + "/calls.jsonl";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the probe opens it. The calls use handle 1 without seeing a reply, as it is the first one on a
  // new connection.
  std::ofstream(script) << R"({"jsonrpc":"2.0","id":1,"method":"CoCreateInstance","params":{"rclsid":")"
                        << ids::kClassOpcServer.ToString() << R"(","riid":")" << ids::kOpcServer.ToString()
                        << R"("}})" "\n"
                        << R"({"jsonrpc":"2.0","id":2,"method":"IOPCServer.GetStatus","params":{"this":1}})" "\n"
                        << R"({"jsonrpc":"2.0","method":"IUnknown.AddRef","params":{"this":1}})" "\n"
                        << R"({"jsonrpc":"2.0","id":3,"method":"IUnknown.Release","params":{"this":1}})" "\n";
  std::string out;
  EXPECT_EQ(Run({"--script", script}, &out), probe::kExitFailure);  // GetStatus is not provided
  EXPECT_NE(out.find(R"("id":1,"jsonrpc":"2.0","result":{"hr":0,"ppv":1})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("result":{"hr":-2147467263})"), std::string::npos) << out;
  // The count goes from 1 at creation to 2 by AddRef and back to 1 by Release, so the notification
  // took effect although it got no answer. It also shows that the script went on after the failed
  // GetStatus.
  EXPECT_NE(out.find(R"("id":3,"jsonrpc":"2.0","result":{"count":1,"hr":0})"), std::string::npos) << out;
}

TEST_F(OpcProbeTest, ExitCodesWithoutAServerAndForBadUsage) {
  std::string out;
  EXPECT_EQ(Run({"browse"}, &out), probe::kExitNoServer);  // registered, nobody listening
  // A class that is not registered gives the same code as a registered one with nobody listening.
  EXPECT_EQ(Run({"--class", "Other.Server", "browse"}, &out), probe::kExitNoServer);
  // No bridge runs in this test, so getting kExitUsage and not kExitNoServer shows that the
  // arguments are judged before the probe connects.
  EXPECT_EQ(Run({}, &out), probe::kExitUsage);
  EXPECT_EQ(Run({"fly"}, &out), probe::kExitUsage);
  EXPECT_EQ(Run({"--bogus", "browse"}, &out), probe::kExitUsage);
  // Parameters go by name, so an array is refused.
  EXPECT_EQ(Run({"call", "X", "[1]"}, &out), probe::kExitUsage);
  EXPECT_EQ(Run({"--script", "x", "browse"}, &out), probe::kExitUsage);
}

}  // namespace
}  // namespace opc
