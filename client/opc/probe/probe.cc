/*
 * Parses the command line, finds the class and its socket in the registration, and runs one
 * command or one script over a single BridgeClient connection. The browse, watch and hda-handles
 * commands first create an object, then pass the handles found in replies on to later calls.
 * BridgeClient matches replies to calls by id and parks notifications in a queue, which Watch
 * drains. Failures travel as NoServer, CallFailed or a JSON exception up to RunProbe, which turns
 * them into exit codes.
 */
#include "client/opc/probe/probe.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "client/opc/bridge_wire.h"
#include "client/opc/class_table.h"
#include "client/opc/opc_object.h"
#include "common/base/ticks.h"
#include "platform/descriptor_io.h"
#include "platform/poller.h"
#include "platform/socket_ops.h"

namespace opc::probe {
namespace {

using nlohmann::json;

constexpr char kDefaultClass[] = "Marbelquist.ScadaOpc";
constexpr char kHdaClass[] = "Marbelquist.ScadaOpcHda";

// Keeps the low 32 bits, so a negative code prints in its usual unsigned form: -2147467259 becomes
// 0x80004005.
std::string Hex(int64_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  return text;
}

// The server went away or never answered.
struct NoServer {};
// The server answered a failure code or an error.
struct CallFailed {
  std::string what;
};

// A line client of the bridge on a non-blocking socket, waiting with a
// poller.
class BridgeClient {
 public:
  // The timeout bounds each single wait, not a whole call: every wait starts with the full time
  // again. A negative value makes the waits unbounded.
  explicit BridgeClient(int timeout_ms) : timeout_ms_(timeout_ms) {}
  ~BridgeClient() {
    if (fd_ >= 0) platform::CloseDescriptor(fd_);
  }

  int Connect(const std::string& path) { return platform::ConnectUnix(path, &fd_); }

  // The socket may take only part of the bytes, so the loop goes on from the count already sent. A
  // timeout, or any result other than progress or a full buffer, throws NoServer.
  void SendAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = platform::WriteSome(fd_, true, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(platform::Poller::kWritable, timeout_ms_)) throw NoServer{};
      } else {
        throw NoServer{};
      }
    }
  }

  // The next message; nothing when the stream ended (or, with a timeout,
  // nothing came in time).
  std::optional<json> Next(int timeout_ms) {
    // Lines already buffered are handed out before the socket is read again, so several messages
    // that came in one read are returned by successive calls and none waits for new traffic.
    for (;;) {
      if (std::optional<std::string> line = reader_.Next()) {
        if (line->empty()) continue;
        // With the last argument false, parse gives a discarded value instead of throwing, so bad
        // text is reported as CallFailed.
        json value = json::parse(*line, nullptr, false);
        if (value.is_discarded()) throw CallFailed{"the server sent something other than JSON"};
        return value;
      }
      if (reader_.broken()) throw CallFailed{"the server sent a line too long"};
      char buffer[65536];
      const ssize_t n = platform::ReadSome(fd_, buffer, sizeof buffer);
      if (n > 0) {
        reader_.Append(std::string_view(buffer, static_cast<size_t>(n)));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // No data yet: waits and then reads again. Watch passes -1 here to wait without limit.
        if (!WaitFor(platform::Poller::kReadable, timeout_ms)) return std::nullopt;
      } else {
        // Set on end of stream or a read error. The return value is the same as after a timeout,
        // so ended() is the only way to tell the two apart.
        ended_ = true;
        return std::nullopt;
      }
    }
  }

  // The reply of a call; notifications that come first are kept.
  json Call(const std::string& method, json params) {
    // Ids count up from 1 and are not reused on this connection, which lets Await recognise the
    // reply.
    const int64_t id = next_id_++;
    SendAll(RpcRequestLine(id, method, params));
    return Await(id);
  }

  // Reads until the reply with this id arrives. Messages without an id are queued in the order
  // they came; a reply with another id is dropped. A timeout and an ended stream both become
  // NoServer.
  json Await(int64_t id) {
    for (;;) {
      std::optional<json> message = Next(timeout_ms_);
      if (!message) throw NoServer{};
      if (message->contains("id") && (*message)["id"] == id) return *message;
      if (!message->contains("id")) notifications.push_back(std::move(*message));
    }
  }

  // The result of a call that must succeed (hr not a failure).
  json Expect(const std::string& method, json params) {
    // A call can fail in two ways: the reply holds a JSON-RPC error, or its result holds a
    // negative hr. Both are thrown as CallFailed with the method's name in front.
    json reply = Call(method, std::move(params));
    if (reply.contains("error"))
      throw CallFailed{method + ": " + reply["error"].value("message", std::string())};
    json result = reply["result"];
    // A result without hr counts as success. Positive codes such as S_FALSE (1) pass too, and
    // EnumerateAll relies on seeing them.
    const int64_t hr = result.value("hr", int64_t{0});
    if (hr < 0) throw CallFailed{method + ": " + Hex(hr)};
    return result;
  }

  // The newline ends the message. dump() without an indent escapes line breaks inside strings, so
  // a request takes exactly one line.
  static std::string RpcRequestLine(int64_t id, const std::string& method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() +
           "\n";
  }

  bool ended() const { return ended_; }
  std::deque<json> notifications;

 private:
  // Registers the descriptor for this wait alone. The callback refers to the local flag, so it
  // must be removed before the method returns.
  bool WaitFor(uint32_t interest, int timeout_ms) {
    bool ready = false;
    const auto id = poller_.Add(fd_, interest, [&](uint32_t) { ready = true; });
    // A negative timeout waits as long as it takes.
    if (timeout_ms < 0) {
      // Wakes at least once a minute and waits again until the descriptor is ready.
      while (!ready) {
        poller_.Wait(60000);
        poller_.Dispatch();
      }
    } else {
      poller_.Wait(timeout_ms);
      poller_.Dispatch();
    }
    poller_.Remove(id);
    return ready;
  }

  int timeout_ms_;
  int fd_ = -1;
  platform::Poller poller_;
  LineReader reader_;
  int64_t next_id_ = 1;
  bool ended_ = false;
};

// After parsing, either script or command is filled, not both. An empty prog_id or socket means
// that RunProbe picks the default.
struct Options {
  std::string prog_id;
  std::string socket;
  int timeout_ms = 10000;
  std::string script;
  std::vector<std::string> command;
};

// Returns the usage exit code, so callers can report and leave in one statement.
int Usage(std::ostream& err, const std::string& why) {
  err << "opc-probe: " << why << "\n"
      << "usage: opc-probe [--class PROGID] [--socket PATH] [--timeout MS]\n"
         "         browse [--flat] [POSITION] | watch ITEM... | hda-handles ITEM... |\n"
         "         call METHOD [PARAMS] | --script FILE\n";
  return kExitUsage;
}

// Gives the new object's handle as the JSON value the server sent. Callers pass it back unchanged
// as "this" and don't interpret it.
json CreateObject(BridgeClient& client, const std::string& clsid, const Guid& iid) {
  return client.Expect("CoCreateInstance", {{"rclsid", clsid}, {"riid", iid.ToString()}})["ppv"];
}

// Fetches the strings in batches of up to 1000. By the IEnumString convention a short batch comes
// with S_FALSE, so 2500 strings take three calls: 1000, 1000, then 500 with a nonzero hr.
std::vector<std::string> EnumerateAll(BridgeClient& client, const json& strings) {
  std::vector<std::string> texts;
  for (;;) {
    json result = client.Expect("IEnumString.Next", {{"this", strings}, {"celt", 1000}});
    for (const auto& text : result["rgelt"]) texts.push_back(text.get<std::string>());
    // Tested after the batch is stored; testing it earlier would lose the last, short batch.
    if (result["hr"] != 0) break;
  }
  client.Expect("IUnknown.Release", {{"this", strings}});
  return texts;
}

// args[0] is the command word itself, so reading starts at 1. The flag may stand before or after
// the position.
int Browse(BridgeClient& client, const std::string& clsid, const std::vector<std::string>& args,
           std::ostream& out, std::ostream& err) {
  bool flat = false;
  std::optional<std::string> position;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--flat") flat = true;
    else if (!position) position = args[i];
    else return Usage(err, "browse takes one position");
  }
  const json server = CreateObject(client, clsid, ids::kOpcBrowseServerAddressSpace);
  if (position)
    client.Expect("IOPCBrowseServerAddressSpace.ChangeBrowsePosition",
                  {{"this", server}, {"dwBrowseDirection", 3}, {"szString", *position}});
  // Each listing gets an enumerator of its own, which EnumerateAll releases once it is read out.
  // The position set above applies because the same server object is used.
  auto list = [&](int filter) {
    json result = client.Expect("IOPCBrowseServerAddressSpace.BrowseOPCItemIDs",
                                {{"this", server}, {"dwBrowseFilterType", filter},
                                 {"szFilterCriteria", ""}, {"vtDataTypeFilter", 0},
                                 {"dwAccessRightsFilter", 0}});
    for (const auto& text : EnumerateAll(client, result["ppIEnumString"])) out << text << "\n";
  };
  if (flat) {
    list(3);
  } else {
    list(1);
    list(2);
  }
  return kExitOk;
}

// Creates a group, connects the data callback to it, adds the items, then prints each change until
// the stream ends. Each step needs the handle from the one before: server, group, container,
// connection point.
int Watch(BridgeClient& client, const std::string& clsid, const std::vector<std::string>& items,
          std::ostream& out, std::ostream& err) {
  if (items.empty()) return Usage(err, "watch needs an item");
  const json server = CreateObject(client, clsid, ids::kOpcServer);
  const json group = client.Expect("IOPCServer.AddGroup", {{"this", server},
                                                           {"szName", "opc-probe"},
                                                           {"bActive", true},
                                                           {"dwRequestedUpdateRate", 0},
                                                           {"hClientGroup", 1},
                                                           {"riid", ids::kOpcItemMgt.ToString()}})["ppUnk"];
  // Advised before the items come, so their first values reach the sink.
  const json container = client.Expect(
      "IUnknown.QueryInterface",
      {{"this", group}, {"riid", ids::kConnectionPointContainer.ToString()}})["ppvObject"];
  const json point = client.Expect("IConnectionPointContainer.FindConnectionPoint",
                                   {{"this", container},
                                    {"riid", ids::kOpcDataCallback.ToString()}})["ppCP"];
  client.Expect("IConnectionPoint.Advise", {{"this", point}, {"pUnkSink", 1}});
  // The client handle of an item is its index in the argument list, which is how a change finds
  // its name again: with items A and B, handle 1 is B.
  json definitions = json::array();
  for (size_t i = 0; i < items.size(); ++i)
    definitions.push_back({{"szAccessPath", ""}, {"szItemID", items[i]}, {"bActive", true},
                           {"hClient", i}, {"vtRequestedDataType", 0}});
  const json added = client.Expect("IOPCItemMgt.AddItems", {{"this", group},
                                                             {"dwCount", items.size()},
                                                             {"pItemArray", definitions}});
  // An item the server refused is reported and the watch goes on with the rest; the refusal still
  // shows in the exit code at the end.
  bool failed = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const int64_t code = added["ppErrors"][i].get<int64_t>();
    if (code < 0) {
      err << items[i] << ": " << Hex(code) << "\n";
      failed = true;
    }
  }
  out.flush();
  for (;;) {
    // The queue is emptied before the first read, since changes that arrived while AddItems waited
    // for its reply are already in it.
    while (!client.notifications.empty()) {
      json note = std::move(client.notifications.front());
      client.notifications.pop_front();
      if (note.value("method", "") != "IOPCDataCallback.OnDataChange") continue;
      const json& p = note["params"];
      // The handle, value, quality and timestamp arrays are parallel: index i in each belongs to
      // the same change.
      for (size_t i = 0; i < p["phClientItems"].size(); ++i) {
        const uint64_t handle = p["phClientItems"][i].get<uint64_t>();
        // A handle outside the list is printed as a number rather than used as an index.
        json line = {{"item", handle < items.size() ? items[handle] : std::to_string(handle)}};
        line["vt"] = p["pvValues"][i]["vt"];
        if (p["pvValues"][i].contains("value")) line["value"] = p["pvValues"][i]["value"];
        line["quality"] = p["pwQualities"][i];
        line["timestamp"] = p["pftTimeStamps"][i];
        out << line.dump() << "\n";
      }
      // Flushed after each notification, so a program reading through a pipe sees changes as they
      // happen.
      out.flush();
    }
    // Without a time limit, because a silent server only means that nothing changed. An empty
    // result can therefore only be the end of the stream.
    std::optional<json> message = client.Next(-1);
    if (!message) break;  // the server ended the stream
    if (!message->contains("id")) client.notifications.push_back(std::move(*message));
  }
  return failed ? kExitFailure : kExitOk;
}

// Asks for all items in one call and prints a line for each, refused ones included. One refusal is
// enough for the failure exit code.
int HdaHandles(BridgeClient& client, const std::string& clsid,
               const std::vector<std::string>& items, std::ostream& out, std::ostream& err) {
  if (items.empty()) return Usage(err, "hda-handles needs an item");
  const json server = CreateObject(client, clsid, ids::kOpcHdaServer);
  json clients = json::array();
  for (size_t i = 0; i < items.size(); ++i) clients.push_back(i);
  const json result = client.Expect("IOPCHDA_Server.GetItemHandles", {{"this", server},
                                                                      {"dwCount", items.size()},
                                                                      {"pszItemID", items},
                                                                      {"phClient", clients}});
  bool failed = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const int64_t code = result["ppErrors"][i].get<int64_t>();
    // The server handle is read only where the item's own code is not a failure; a refused item
    // shows "-".
    out << items[i] << "\t"
        << (code < 0 ? std::string("-") : std::to_string(result["pphServer"][i].get<uint64_t>()))
        << "\t" << Hex(code) << "\n";
    failed = failed || code < 0;
  }
  return failed ? kExitFailure : kExitOk;
}

int CallOne(BridgeClient& client, const std::string& clsid, const std::vector<std::string>& args,
            std::ostream& out) {
  // RunProbe has already checked that PARAMS parses to an object, so this parse does not meet
  // broken text.
  json params = args.size() == 3 ? json::parse(args[2]) : json::object();
  const std::string& method = args[1];
  // These two methods are not called on an object. For the others a new one is created, unless the
  // user named one in "this".
  if (!params.contains("this") && method != "CoCreateInstance" && method != "TypeLibrary") {
    params["this"] = client.Expect("CoCreateInstance",
                                   {{"rclsid", clsid}, {"riid", ids::kUnknown.ToString()}})["ppv"];
  }
  // Uses Call and not Expect, so that a failing reply is still printed in full.
  json reply = client.Call(method, params);
  if (reply.contains("error")) {
    out << reply["error"].dump() << "\n";
    return kExitFailure;
  }
  out << reply["result"].dump() << "\n";
  // If the result is not an object, value() throws after the line is printed, and RunProbe reports
  // an unexpected reply.
  return reply["result"].value("hr", int64_t{0}) < 0 ? kExitFailure : kExitOk;
}

// Works out how many replies to expect, sends the whole text, then reads until that many have
// come.
int Script(BridgeClient& client, const std::string& file, std::ostream& out) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CallFailed{"cannot read " + file};
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The server reads by lines, so a last request without a line end would stay incomplete.
  if (!text.empty() && text.back() != '\n') text += '\n';
  // The replies expected: one per line, but none for a notification (an
  // object without an id).
  size_t expected = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Blank lines bring no reply. Text that is not valid JSON is counted, since it is answered
    // with an error: a request, a notification and a broken line make two replies.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json value = json::parse(line, nullptr, false);
    if (value.is_object() && !value.contains("id") && value.contains("method")) continue;
    ++expected;
  }
  client.SendAll(text);
  bool failed = false;
  // Only messages with an id advance the count; notifications in between are printed as well.
  for (size_t replies = 0; replies < expected;) {
    std::optional<json> message = client.Next(10000);
    if (!message) {
      // Next returns nothing on a timeout too, so ended() is needed to see that the server went
      // before its first reply.
      if (client.ended() && replies == 0) throw NoServer{};
      break;
    }
    out << message->dump() << "\n";
    if (message->contains("id")) {
      ++replies;
      if (message->contains("error") ||
          (message->contains("result") && (*message)["result"].is_object() &&
           (*message)["result"].value("hr", int64_t{0}) < 0))
        failed = true;
    }
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace

// Checks options, command name and PARAMS before it looks up the class or opens the socket. The
// arguments of browse, watch and hda-handles are checked later, by the commands themselves, when
// the connection is already open.
int RunProbe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves i onto the value, so the loop does not read it again as an argument. Gives nothing
    // when the option is the last word.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // Once the command word is seen, everything after it belongs to the command, so the probe's
    // own options must come first: "--timeout 500 browse --flat" leaves --flat to Browse.
    if (!options.command.empty()) {
      options.command.push_back(arg);
    } else if (arg == "--class" || arg == "--socket" || arg == "--timeout" || arg == "--script") {
      std::optional<std::string> v = value();
      if (!v) return Usage(err, arg + " needs a value");
      if (arg == "--class") options.prog_id = *v;
      else if (arg == "--socket") options.socket = *v;
      else if (arg == "--script") options.script = *v;
      else {
        // stoi throws both for text that is no number and for one too large for an int.
        try {
          options.timeout_ms = std::stoi(*v);
        } catch (const std::exception&) {
          return Usage(err, "--timeout needs a number");
        }
      }
    } else if (arg.starts_with("--")) {
      return Usage(err, "unknown option " + arg);
    } else {
      options.command.push_back(arg);
    }
  }
  if (options.command.empty() && options.script.empty()) return Usage(err, "no command");
  if (!options.command.empty() && !options.script.empty())
    return Usage(err, "--script takes no command");
  const std::string command = options.command.empty() ? "" : options.command[0];
  if (!options.script.empty()) {
  } else if (command != "browse" && command != "watch" && command != "hda-handles" &&
             command != "call") {
    return Usage(err, "unknown command " + command);
  }
  if (command == "call") {
    if (options.command.size() < 2 || options.command.size() > 3)
      return Usage(err, "call takes METHOD [PARAMS]");
    // Broken JSON gives a discarded value, which is not an object either, so one test covers both
    // cases.
    if (options.command.size() == 3 && !json::parse(options.command[2], nullptr, false).is_object())
      return Usage(err, "PARAMS must be a JSON object");
  }
  // The class depends on the command; a script has no command word and gets the default class.
  if (options.prog_id.empty()) options.prog_id = command == "hda-handles" ? kHdaClass : kDefaultClass;

  const std::string folder = RegistrationFolder();
  std::optional<RegistrationValues> registration = FindRegistration(folder, options.prog_id);
  if (!registration) {
    err << "opc-probe: no class " << options.prog_id << " registered in " << folder << "\n";
    return kExitNoServer;
  }
  const std::string clsid = (*registration)["CLSID"];
  // The socket is chosen in this order: the --socket option, the registration's own entry, the
  // common default path.
  std::string socket = options.socket;
  if (socket.empty()) socket = registration->count("Socket") ? (*registration)["Socket"] : "";
  if (socket.empty()) socket = DefaultBridgeSocketPath();

  // Declared outside the try block, but its destructor closes the socket on every way out of the
  // function.
  BridgeClient client(options.timeout_ms);
  if (int error = client.Connect(socket); error != 0) {
    err << "opc-probe: no server at " << socket << "\n";
    return kExitNoServer;
  }
  try {
    if (!options.script.empty()) return Script(client, options.script, out);
    if (command == "browse") return Browse(client, clsid, options.command, out, err);
    if (command == "watch")
      return Watch(client, clsid, {options.command.begin() + 1, options.command.end()}, out, err);
    if (command == "hda-handles")
      return HdaHandles(client, clsid, {options.command.begin() + 1, options.command.end()}, out,
                        err);
    // Only "call" can be left here, as other names were refused above.
    return CallOne(client, clsid, options.command, out);
  } catch (const NoServer&) {
    err << "opc-probe: the server did not answer\n";
    return kExitNoServer;
  } catch (const CallFailed& failure) {
    err << "opc-probe: " << failure.what << "\n";
    // Thrown when a reply parses but has another shape than the command reads, such as text where
    // a number is expected.
    return kExitFailure;
  } catch (const nlohmann::json::exception& e) {
    err << "opc-probe: unexpected reply: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace opc::probe
