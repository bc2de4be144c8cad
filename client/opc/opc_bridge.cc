/*
 * Lets peers on a Unix socket call the program's OPC objects through lines of JSON. Accept makes a
 * Connection for an admitted peer; ReadInput cuts its input into lines, HandleLine parses one,
 * Dispatch picks the method from the type library and a function for the interface calls the
 * object, and Flush writes the reply. Objects cross the wire as integer handles in a table of the
 * connection, so closing it drops the peer's references. Data changes travel the other way through
 * a Sink. Closed connections stay in the bridge's list until a posted sweep removes them.
 */
#include "client/opc/opc_bridge.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "client/opc/bridge_wire.h"
#include "client/opc/lifetime.h"
#include "client/opc/opc_group.h"
#include "client/opc/opc_hda_server.h"
#include "client/opc/opc_server.h"
#include "client/opc/type_library.h"
#include "common/base/file_path.h"
#include "common/base/string_util.h"
#include "platform/descriptor_io.h"
#include "platform/pipe_folder.h"
#include "platform/poller.h"

namespace opc {

using nlohmann::json;

namespace {

// At sixteen reads a turn, one readiness event takes at most 1 MiB from a peer.
constexpr size_t kReadChunk = 64 * 1024;
// Reads per readiness, so one busy peer does not hold the loop.
constexpr int kReadsPerTurn = 16;

// A parameter that is missing or of the wrong kind.
struct ParamError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reference points into `params`, which must outlive it. Params that are not an object end as
// missing too, because json's find returns end() for them.
const json& Param(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end()) throw ParamError(std::string("missing ") + name);
  return *it;
}

// An unsigned value above INT64_MAX is clamped before the cast, so it cannot turn negative and
// slip past the lower bound: 2^64-1 becomes INT64_MAX and fails a 32-bit upper bound. A number
// written with a fraction, even 5.0, is refused.
int64_t Integer(const json& value, const char* name, int64_t low, int64_t high) {
  if (!value.is_number_integer()) throw ParamError(std::string(name) + " must be an integer");
  const int64_t number = value.is_number_unsigned()
                             ? static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX))
                             : value.get<int64_t>();
  if (number < low || number > high) throw ParamError(std::string(name) + " out of range");
  return number;
}

uint32_t U32(const json& params, const char* name) {
  return static_cast<uint32_t>(Integer(Param(params, name), name, 0, UINT32_MAX));
}

// Only an absent name takes the fallback; a null that is present is refused as not an integer.
uint32_t U32Or(const json& params, const char* name, uint32_t fallback) {
  return params.contains(name) ? U32(params, name) : fallback;
}

// Takes JSON booleans as well as integers in the manner of a Win32 BOOL, where anything but zero
// is true. An absent name is false.
bool Bool(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return Integer(*it, name, INT32_MIN, INT32_MAX) != 0;
}

// Null stands for a null string pointer and is kept apart from the empty text, which comes back as
// a value of length zero.
std::optional<std::u16string> TextOf(const json& value, const char* name) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw ParamError(std::string(name) + " must be a text or null");
  const std::string& text = value.get_ref<const std::string&>();
  return base::NarrowToWide(text.data(), text.size());
}

// Makes an absent name the same as null. Where the name itself is required, callers use TextOf on
// Param instead.
std::optional<std::u16string> Text(const json& params, const char* name) {
  auto it = params.find(name);
  return it == params.end() ? std::nullopt : TextOf(*it, name);
}

json TextJson(const std::optional<std::u16string>& text) {
  return text ? json(base::WideToNarrow(*text)) : json(nullptr);
}

// A value that is not a string and a string that does not parse both leave `guid` empty and end in
// the same error.
Guid GuidParam(const json& params, const char* name) {
  const json& value = Param(params, name);
  std::optional<Guid> guid;
  if (value.is_string()) guid = Guid::Parse(value.get_ref<const std::string&>());
  if (!guid) throw ParamError(std::string(name) + " must be an id");
  return *guid;
}

// An array of exactly `count` entries.
const json& Array(const json& params, const char* name, uint32_t count) {
  const json& value = Param(params, name);
  if (!value.is_array()) throw ParamError(std::string(name) + " must be an array");
  // Arrays that belong together, such as pszItemID and phClient, are measured against the same
  // count and so come out equally long.
  if (value.size() != count) throw ParamError(std::string(name) + " does not hold dwCount entries");
  return value;
}

std::vector<uint32_t> U32Array(const json& params, const char* name, uint32_t count) {
  std::vector<uint32_t> out;
  for (const json& entry : Array(params, name, count))
    out.push_back(static_cast<uint32_t>(Integer(entry, name, 0, UINT32_MAX)));
  return out;
}

// The peer reads "vt" first to know what "value" means; VT_EMPTY has no "value" at all. The
// boolean and 32-bit integer kinds are cast so that they go out as JSON integers.
json VariantJson(const Variant& value) {
  json out = {{"vt", value.type}};
  switch (value.type) {
    case VT_EMPTY:
      break;
    case VT_BSTR:
      out["value"] = base::WideToNarrow(value.text);
      break;
    case VT_BOOL:
    case VT_I4:
    case VT_UI4:
      out["value"] = static_cast<int64_t>(value.number);
      break;
    default:
      out["value"] = value.number;
  }
  return out;
}

// Carries both forms of an HDA time, a text or a file time, and leaves the choice between them to
// the bString flag. Only the object itself is required; fields that are absent are not errors.
OpcHdaTime HdaTime(const json& params, const char* name) {
  const json& value = Param(params, name);
  if (!value.is_object()) throw ParamError(std::string(name) + " must be an object");
  OpcHdaTime time;
  time.is_string = Bool(value, "bString");
  time.text = Text(value, "szTime");
  // The operator[] of a const json must not be used with an absent key, hence the check first.
  if (value.contains("ftTime"))
    time.time = static_cast<base::FileTime>(Integer(value["ftTime"], "ftTime", 0, INT64_MAX));
  return time;
}

json Errors(const std::vector<Result>& errors) { return json(errors); }

}  // namespace

// A sink advised by the peer: callbacks become notifications on its
// connection while that lives.
class OpcBridge::Sink : public OpcObject, public DataCallback {
 public:
  // `id` is the number the peer chose for its sink, and `iid` the interface of the connection
  // point it is advised on.
  Sink(Connection* connection, int64_t id, const Guid& iid)
      : connection_(connection), id_(id), iid_(iid) {}

  std::vector<Guid> InterfaceIds() const override { return {ids::kUnknown, iid_}; }
  Result OnDataChange(uint32_t transaction_id, uint32_t group_handle, Result master_quality,
                      Result master_error, const std::vector<Change>& changes) override;
  // Others may hold a reference to the sink after its connection has closed. With the pointer cut,
  // a late OnDataChange answers E_FAIL instead of reaching a Connection that is gone.
  void Detach() { connection_ = nullptr; }

 private:
  Connection* connection_;
  int64_t id_;
  Guid iid_;
};

// One peer: owns the descriptor, the handle table and the sinks. A negative fd_ means closed, and
// that is final. Send can close the connection when a write fails or too much stays unread, so
// code that goes on afterwards checks closed() again.
class OpcBridge::Connection {
 public:
  Connection(OpcBridge* bridge, int fd) : bridge_(bridge), fd_(fd) {}
  ~Connection() { Close(); }

  // The callback holds a bare `this`, which stays valid because Close, also run by the destructor,
  // removes the watch. False means nothing is watched, and the caller then destroys the
  // connection.
  bool Open() {
    watch_ = bridge_->loop_->WatchDescriptor(fd_, platform::Poller::kReadable,
                                             [this](uint32_t events) { OnEvents(events); });
    return watch_ != 0;
  }

  bool closed() const { return fd_ < 0; }

  // Queues a line for the peer; a peer that leaves too much unread is
  // closed.
  void Send(const std::string& line) {
    // A call may have closed the connection while it ran; its reply is then dropped here.
    if (closed()) return;
    output_ += line;
    Flush();
  }

  void Close() {
    if (fd_ < 0) return;
    // The watch goes before the descriptor is closed, since the system may give the same number to
    // the next file opened.
    if (watch_ != 0) bridge_->loop_->Unwatch(watch_);
    watch_ = 0;
    platform::CloseDescriptor(fd_);
    // From here closed() is true, so whatever the releases below call back finds a closed
    // connection, and a second Close returns at once.
    fd_ = -1;
    output_.clear();
    for (auto& sink : sinks_) sink->Detach();
    // The objects go last: their ends may call back into sinks.
    std::vector<base::RefPtr<Sink>> sinks;
    // The containers are moved out so that a call back into this connection meets empty members
    // and not a map in the middle of its destruction. The local sinks keep their references until
    // after objects.clear().
    sinks.swap(sinks_);
    std::map<int64_t, Entry> objects;
    objects.swap(objects_);
    objects.clear();
    bridge_->Sweep();
  }

 private:
  // The table holds one reference to the object whatever `count` says. The count is the peer's
  // own, moved by AddRef and Release on this handle.
  struct Entry {
    base::RefPtr<OpcObject> object;
    uint32_t count = 1;
  };

  // Pending output goes first, and that may close the connection. Errors and hang-ups are sent to
  // ReadInput, where the read itself reports the end and closes.
  void OnEvents(uint32_t events) {
    if (events & platform::Poller::kWritable) Flush();
    if (closed()) return;
    if (events & (platform::Poller::kReadable | platform::Poller::kError |
                  platform::Poller::kHangup))
      ReadInput();
  }

  void ReadInput() {
    char buffer[kReadChunk];
    for (int turn = 0; turn < kReadsPerTurn && !closed(); ++turn) {
      const ssize_t n = platform::ReadSome(fd_, buffer, sizeof buffer);
      // Nothing more to read for now; the next readiness event goes on from here.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // Zero is the end of the stream, and other failures are treated alike.
      if (n <= 0) {
        Close();
        return;
      }
      // The line has not been parsed, so the id of its request is not known and the error carries
      // a null one. The connection ends with it.
      if (!reader_.Append(std::string_view(buffer, static_cast<size_t>(n)))) {
        Send(RpcErrorLine(nullptr, {kInvalidRequest, "line too long"}));
        Close();
        return;
      }
      // All complete lines are served before the next read. The loop tests closed() each time
      // because serving a line may close the connection.
      while (!closed()) {
        std::optional<std::string> line = reader_.Next();
        if (!line) {
          // No line can mean that more input is needed or that the reader has given up; only the
          // second ends the connection.
          if (reader_.broken()) {
            Send(RpcErrorLine(nullptr, {kInvalidRequest, "line too long"}));
            Close();
            return;
          }
          break;
        }
        if (!line->empty()) HandleLine(*line);
      }
    }
  }

  // Writes what the socket takes and keeps the rest in output_. Send calls it for new lines, and
  // OnEvents calls it again once the socket can be written.
  void Flush() {
    while (!output_.empty() && !closed()) {
      const ssize_t n = platform::WriteSome(fd_, true, output_.data(), output_.size());
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        Close();
        return;
      }
      output_.erase(0, static_cast<size_t>(n));
    }
    if (closed()) return;
    // Measured after writing, so a large reply that the socket takes whole never counts against
    // the limit.
    if (output_.size() > bridge_->limits_.unread_bytes) {
      bridge_->log_.Printf("Closing a peer that left %zu bytes unread", output_.size());
      Close();
      return;
    }
    // Writability is watched only while output waits. A socket with room is nearly always
    // writable, so leaving this on would wake the loop without end.
    const uint32_t interest =
        platform::Poller::kReadable | (output_.empty() ? 0u : platform::Poller::kWritable);
    if (interest != interest_) {
      interest_ = interest;
      bridge_->loop_->ModifyWatch(watch_, interest);
    }
  }

  // Runs one request. A message with a null id is a notification: it is carried out but gets no
  // reply, even when it fails. A line that does not parse is answered regardless, with whatever id
  // could be read.
  void HandleLine(const std::string& line) {
    RpcMessage message;
    RpcError error;
    json id;
    if (!ParseRpcMessage(line, &message, &error, &id)) {
      Send(RpcErrorLine(id, error));
      return;
    }
    json result;
    try {
      if (!Dispatch(message.method, message.params, &result)) {
        error = {kMethodNotFound, "no method " + message.method};
        if (!message.id.is_null()) Send(RpcErrorLine(message.id, error));
        return;
      }
    } catch (const ParamError& e) {
      if (!message.id.is_null()) Send(RpcErrorLine(message.id, {kInvalidParams, e.what()}));
      return;
    } catch (const json::exception& e) {
      // Access to a json value of the wrong kind that the helpers did not check ends here and is
      // reported like their own errors.
      if (!message.id.is_null()) Send(RpcErrorLine(message.id, {kInvalidParams, e.what()}));
      return;
    } catch (const std::exception& e) {
      // Whatever else a call throws fails that call alone: the caller hears
      // E_FAIL and the lines behind it are served.
      ReplyFailed(message, e.what());
      return;
    } catch (...) {
      ReplyFailed(message, "an unknown exception");
      return;
    }
    if (!message.id.is_null()) Send(RpcResultLine(message.id, result));
  }

  // Answers with a result that holds E_FAIL and not with a protocol error, so the caller sees a
  // method that ran and failed.
  void ReplyFailed(const RpcMessage& message, const char* what) {
    bridge_->log_.Printf("%s failed: %s", message.method.c_str(), what);
    if (!message.id.is_null()) Send(RpcResultLine(message.id, {{"hr", E_FAIL}}));
  }

  // --- objects

  json Hand(const base::RefPtr<OpcObject>& object) {
    // Each call makes a new handle with a count of one, even for an object already in the table,
    // so the peer releases each handle it was given. A null object goes out as null and takes no
    // place.
    if (!object) return nullptr;
    if (objects_.size() >= bridge_->limits_.objects) throw ParamError("too many objects");
    const int64_t handle = next_handle_++;
    objects_[handle] = {object, 1};
    return handle;
  }

  // The object of "this", which must answer for the interface.
  OpcObject* This(const json& params, const InterfaceInfo& info, Result* refused) {
    // An unknown handle is a bad parameter and throws, while an object without the interface is an
    // ordinary COM refusal left in `refused`. The pointer is borrowed from the table's reference.
    const int64_t handle = Integer(Param(params, "this"), "this", 0, INT64_MAX);
    auto it = objects_.find(handle);
    if (it == objects_.end()) throw ParamError("no such object");
    *refused = it->second.object->Implements(info.iid) ? S_OK : E_NOINTERFACE;
    return it->second.object.get();
  }

  // Items and handles this connection's objects hold.
  size_t ItemCount() const {
    // One object can sit under several handles, for instance after QueryInterface. The set makes
    // its items count once.
    std::set<const OpcObject*> seen;
    size_t count = 0;
    for (const auto& [handle, entry] : objects_) {
      if (!seen.insert(entry.object.get()).second) continue;
      if (auto* server = dynamic_cast<const OpcServer*>(entry.object.get()))
        count += server->item_count();
      else if (auto* hda = dynamic_cast<const OpcHdaServer*>(entry.object.get()))
        count += hda->handle_count();
    }
    return count;
  }

  bool RoomForItems(uint32_t count) const {
    // With a limit of 100 and 90 held, 10 more fit and 11 do not. A count above the limit fails at
    // once, without walking the objects.
    return count <= bridge_->limits_.items && ItemCount() + count <= bridge_->limits_.items;
  }

  bool Dispatch(const std::string& method, const json& params, json* out);
  bool DispatchServer(Method method, OpcServer* server, const json& p, json* out);
  bool DispatchGroup(Method method, OpcGroup* group, const json& p, json* out);
  bool DispatchHda(Method method, OpcHdaServer* hda, const json& p, json* out);
  bool DispatchHdaBrowser(Method method, HdaBrowser* browser, const json& p, json* out);
  bool DispatchPoint(Method method, ConnectionPoint* point, const json& p, json* out);
  bool DispatchEnum(Method method, StringEnumerator* strings, const json& p, json* out);

  OpcBridge* bridge_;
  int fd_;
  base::IoMessageLoop::WatchId watch_ = 0;
  // Starts as what Open asks for, so a first Flush that leaves nothing behind makes no ModifyWatch
  // call.
  uint32_t interest_ = platform::Poller::kReadable;
  LineReader reader_;
  std::string output_;
  std::map<int64_t, Entry> objects_;
  // Only rises, so a released handle never comes to name another object on this connection.
  int64_t next_handle_ = 1;
  // Kept so that Close can detach the sinks while connection points still refer to them.
  std::vector<base::RefPtr<Sink>> sinks_;

  friend class OpcBridge::Sink;
};

Result OpcBridge::Sink::OnDataChange(uint32_t transaction_id, uint32_t group_handle,
                                     Result master_quality, Result master_error,
                                     const std::vector<Change>& changes) {
  // The caller learns from E_FAIL that this peer can no longer be reached.
  if (connection_ == nullptr || connection_->closed()) return E_FAIL;
  json handles = json::array(), values = json::array(), qualities = json::array(),
       times = json::array(), errors = json::array();
  // Five arrays in step: the entries at one index describe one change, in the order given.
  for (const Change& change : changes) {
    handles.push_back(change.client_handle);
    values.push_back(VariantJson(change.value));
    qualities.push_back(change.quality);
    times.push_back(change.timestamp);
    errors.push_back(change.error);
  }
  // pUnkSink tells the peer which of its sinks is meant. S_OK below means that the line was handed
  // to Send, not that the peer has read it.
  connection_->Send(RpcNotificationLine(
      "IOPCDataCallback.OnDataChange",
      {{"pUnkSink", id_},
       {"dwTransid", transaction_id},
       {"hGroup", group_handle},
       {"hrMasterquality", master_quality},
       {"hrMastererror", master_error},
       {"dwCount", changes.size()},
       {"phClientItems", std::move(handles)},
       {"pvValues", std::move(values)},
       {"pwQualities", std::move(qualities)},
       {"pftTimeStamps", std::move(times)},
       {"pErrors", std::move(errors)}}));
  return S_OK;
}

// False means there is no such method, which HandleLine turns into an error. True means `out`
// holds the reply, and a COM failure is then just its "hr".
bool OpcBridge::Connection::Dispatch(const std::string& method, const json& p, json* out) {
  if (method == "TypeLibrary") {
    json interfaces = json::array(), classes = json::array();
    for (const auto& info : TypeLibraryInterfaces()) {
      json methods = json::array();
      for (const auto& m : info.methods) methods.push_back({{"name", m.name}, {"params", m.params}});
      interfaces.push_back({{"name", info.name},
                            {"iid", info.iid.ToString()},
                            {"callback", info.callback},
                            {"methods", std::move(methods)}});
    }
    for (const auto& info : TypeLibraryClasses()) {
      json categories = json::array();
      for (const Guid& id : info.categories) categories.push_back(id.ToString());
      classes.push_back({{"name", info.name},
                         {"clsid", info.clsid.ToString()},
                         {"ProgID", info.prog_id},
                         {"help", info.description},
                         {"categories", std::move(categories)},
                         {"interfaces", info.interfaces}});
    }
    *out = {{"name", kTypeLibraryName},
            {"libid", ids::kTypeLibrary.ToString()},
            {"version", "1.0"},
            {"help", kTypeLibraryHelp},
            {"classes", std::move(classes)},
            {"interfaces", std::move(interfaces)}};
    return true;
  }
  if (method == "CoCreateInstance") {
    base::RefPtr<OpcObject> object;
    const Result hr =
        bridge_->table_->CreateInstance(GuidParam(p, "rclsid"), GuidParam(p, "riid"), &object);
    *out = {{"hr", hr}};
    // The object's name appears in the reply only on success, so a peer checks "hr" before it
    // looks for a handle.
    if (!Failed(hr)) (*out)["ppv"] = Hand(object);
    return true;
  }
  // "IOPCServer.AddGroup" is cut at the first dot into the interface's name and the method's. Both
  // must be listed in the type library, so a new method has to be added there before a branch
  // below can be reached.
  const size_t point = method.find('.');
  if (point == std::string::npos) return false;
  const InterfaceInfo* info = FindInterface(std::string_view(method).substr(0, point));
  // Callback interfaces are listed for the peer to implement. They are called from this side only,
  // so a request for one counts as unknown.
  if (info == nullptr || info->callback) return false;
  const MethodInfo* listed = FindMethod(*info, std::string_view(method).substr(point + 1));
  if (listed == nullptr) return false;
  const Method called = listed->id;

  // Handled apart from the other interfaces because AddRef and Release work on the table's entry
  // and not on the object.
  if (info->iid == ids::kUnknown) {
    const int64_t handle = Integer(Param(p, "this"), "this", 0, INT64_MAX);
    auto it = objects_.find(handle);
    if (it == objects_.end()) throw ParamError("no such object");
    if (called == Method::kAddRef) {
      ++it->second.count;
      *out = {{"hr", S_OK}, {"count", it->second.count}};
    } else if (called == Method::kRelease) {
      // The count is copied before the entry goes. After one AddRef, two Releases answer 1 and 0,
      // and a third finds no such object.
      const uint32_t left = --it->second.count;
      if (left == 0) objects_.erase(it);
      *out = {{"hr", S_OK}, {"count", left}};
    } else {
      base::RefPtr<OpcObject> answered;
      // The answer gets a handle and a count of its own, and the old handle stays valid beside it.
      const Result hr = it->second.object->QueryInterface(GuidParam(p, "riid"), &answered);
      *out = {{"hr", hr}};
      if (!Failed(hr)) (*out)["ppvObject"] = Hand(answered);
    }
    return true;
  }

  Result refused;
  OpcObject* object = This(p, *info, &refused);
  if (Failed(refused)) {
    *out = {{"hr", refused}};
    return true;
  }
  // The interface id alone picks the function below. The casts rely on each id being answered by
  // the class named beside it; another class that answers one needs its own branch.
  if (info->iid == ids::kOpcServer || info->iid == ids::kOpcBrowseServerAddressSpace)
    return DispatchServer(called, dynamic_cast<OpcServer*>(object), p, out);
  if (info->iid == ids::kOpcItemMgt)
    return DispatchGroup(called, dynamic_cast<OpcGroup*>(object), p, out);
  if (info->iid == ids::kOpcHdaServer || info->iid == ids::kOpcHdaAsyncRead)
    return DispatchHda(called, dynamic_cast<OpcHdaServer*>(object), p, out);
  if (info->iid == ids::kOpcHdaBrowser)
    return DispatchHdaBrowser(called, dynamic_cast<HdaBrowser*>(object), p, out);
  if (info->iid == ids::kConnectionPointContainer) {
    auto* container = dynamic_cast<ConnectionPointContainer*>(object);
    if (called == Method::kFindConnectionPoint) {
      base::RefPtr<OpcObject> found;
      const Result hr = container->FindConnectionPoint(GuidParam(p, "riid"), &found);
      *out = {{"hr", hr}};
      if (!Failed(hr)) (*out)["ppCP"] = Hand(found);
    } else {
      std::vector<base::RefPtr<OpcObject>> points;
      const Result hr = container->EnumConnectionPoints(&points);
      // The peer gets the handles of the points directly as a list, with no enumerator object to
      // step through.
      json handles = json::array();
      for (const auto& found : points) handles.push_back(Hand(found));
      *out = {{"hr", hr}, {"ppEnum", std::move(handles)}};
    }
    return true;
  }
  if (info->iid == ids::kConnectionPoint)
    return DispatchPoint(called, dynamic_cast<ConnectionPoint*>(object), p, out);
  if (info->iid == ids::kEnumString)
    return DispatchEnum(called, dynamic_cast<StringEnumerator*>(object), p, out);
  return false;
}

// Serves two interfaces of the same object, the server and its address space browser. As in the
// functions after it, `hr` starts as E_NOTIMPL, which stays the answer for a method without a
// branch.
bool OpcBridge::Connection::DispatchServer(Method method, OpcServer* server, const json& p,
                                           json* out) {
  Result hr = E_NOTIMPL;
  *out = json::object();
  if (method == Method::kAddGroup) {
    std::optional<int32_t> bias;
    std::optional<float> deadband;
    // Absent and null both mean that no bias was passed, which differs from a bias of zero. The
    // deadband follows the same rule.
    if (p.contains("pTimeBias") && !p["pTimeBias"].is_null())
      bias = static_cast<int32_t>(Integer(p["pTimeBias"], "pTimeBias", INT32_MIN, INT32_MAX));
    if (p.contains("pPercentDeadband") && !p["pPercentDeadband"].is_null()) {
      // Integer would refuse fractions, so the kind is checked here.
      if (!p["pPercentDeadband"].is_number()) throw ParamError("pPercentDeadband must be a number");
      deadband = p["pPercentDeadband"].get<float>();
    }
    OpcServer::AddGroupResult result;
    hr = server->AddGroup(Text(p, "szName"), Bool(p, "bActive"), U32(p, "dwRequestedUpdateRate"),
                          U32Or(p, "hClientGroup", 0), bias, deadband, U32Or(p, "dwLCID", 0),
                          GuidParam(p, "riid"), &result);
    if (!Failed(hr)) {
      (*out)["phServerGroup"] = result.server_group;
      (*out)["pRevisedUpdateRate"] = result.revised_update_rate;
      (*out)["ppUnk"] = Hand(result.group);
    }
  } else if (method == Method::kGetGroupByName) {
    base::RefPtr<OpcObject> group;
    hr = server->GetGroupByName(TextOf(Param(p, "szName"), "szName"), GuidParam(p, "riid"), &group);
    if (!Failed(hr)) (*out)["ppUnk"] = Hand(group);
  } else if (method == Method::kRemoveGroup) {
    hr = server->RemoveGroup(U32(p, "hServerGroup"), Bool(p, "bForce"));
  } else if (method == Method::kQueryOrganization) {
    uint32_t type = 0;
    // The type is sent whatever the result, and the zero keeps it defined when the call sets
    // nothing.
    hr = server->QueryOrganization(&type);
    (*out)["pNameSpaceType"] = type;
  } else if (method == Method::kChangeBrowsePosition) {
    hr = server->ChangeBrowsePosition(U32(p, "dwBrowseDirection"), Text(p, "szString"));
  } else if (method == Method::kBrowseOPCItemIDs) {
    base::RefPtr<OpcObject> strings;
    // Without a filter the type is 0. The range is checked before the cast, so 0x10008 is refused
    // instead of being cut down to 8.
    hr = server->BrowseOPCItemIDs(
        U32(p, "dwBrowseFilterType"), Text(p, "szFilterCriteria"),
        static_cast<uint16_t>(Integer(p.value("vtDataTypeFilter", json(0)), "vtDataTypeFilter", 0, 0xFFFF)),
        U32Or(p, "dwAccessRightsFilter", 0), &strings);
    if (!Failed(hr)) (*out)["ppIEnumString"] = Hand(strings);
  } else if (method == Method::kGetItemID) {
    std::optional<std::u16string> id;
    // Param insists on the name while TextOf lets its null through, so the object itself decides
    // about a null. The id goes out as null when the call leaves it unset.
    hr = server->GetItemID(TextOf(Param(p, "szItemDataID"), "szItemDataID"), &id);
    (*out)["szItemID"] = TextJson(id);
  } else if (method == Method::kGetErrorString) {
    // This and the calls after it use none of the request's parameters, and their reply holds "hr"
    // alone.
    hr = server->GetErrorString();
  } else if (method == Method::kGetStatus) {
    hr = server->GetStatus();
  } else if (method == Method::kCreateGroupEnumerator) {
    hr = server->CreateGroupEnumerator();
  } else if (method == Method::kBrowseAccessPaths) {
    hr = server->BrowseAccessPaths();
  }
  (*out)["hr"] = hr;
  return true;
}

bool OpcBridge::Connection::DispatchGroup(Method method, OpcGroup* group, const json& p,
                                          json* out) {
  Result hr = E_NOTIMPL;
  *out = json::object();
  // Reads the whole array before the group is touched, so one malformed entry fails the request
  // with nothing added. The lambda refers to `p` and must not outlive this call.
  auto definitions = [&](uint32_t count) {
    std::vector<OpcItemDef> items;
    for (const json& entry : Array(p, "pItemArray", count)) {
      if (!entry.is_object()) throw ParamError("pItemArray entries must be objects");
      OpcItemDef item;
      item.access_path = Text(entry, "szAccessPath");
      // The name must be there although its value may be null; the check also has to come before
      // operator[] on a const json.
      if (!entry.contains("szItemID")) throw ParamError("missing szItemID");
      item.item_id = TextOf(entry["szItemID"], "szItemID");
      item.active = Bool(entry, "bActive");
      item.client_handle = U32Or(entry, "hClient", 0);
      item.requested_type =
          static_cast<uint16_t>(Integer(entry.value("vtRequestedDataType", json(0)), "vtRequestedDataType", 0, 0xFFFF));
      items.push_back(std::move(item));
    }
    return items;
  };
  // dwBlobSize is taken from the blob itself, so the two cannot disagree.
  auto results_json = [](const std::vector<OpcItemResult>& results) {
    json list = json::array();
    for (const auto& r : results)
      list.push_back({{"hServer", r.server_handle},
                      {"vtCanonicalDataType", r.canonical_type},
                      {"wReserved", r.reserved},
                      {"dwAccessRights", r.access_rights},
                      {"dwBlobSize", r.blob.size()},
                      {"pBlob", r.blob}});
    return list;
  };
  if (method == Method::kAddItems) {
    const uint32_t count = U32(p, "dwCount");
    // Bounds the request before any list is built from it.
    if (count > bridge_->limits_.items) throw ParamError("dwCount too large");
    std::vector<OpcItemDef> items = definitions(count);
    // Asked only after the entries were read: a malformed request is a parameter error, while a
    // well-formed one that would exceed the limit is a COM failure in "hr".
    if (!RoomForItems(count)) {
      hr = E_OUTOFMEMORY;
    } else {
      std::vector<OpcItemResult> results;
      std::vector<Result> errors;
      hr = group->AddItems(items, &results, &errors);
      if (!Failed(hr)) {
        (*out)["ppAddResults"] = results_json(results);
        (*out)["ppErrors"] = Errors(errors);
      }
    }
  } else if (method == Method::kValidateItems) {
    const uint32_t count = U32(p, "dwCount");
    if (count > bridge_->limits_.items) throw ParamError("dwCount too large");
    std::vector<OpcItemDef> items = definitions(count);
    std::vector<OpcItemResult> results;
    std::vector<Result> errors;
    hr = group->ValidateItems(&items, Bool(p, "bBlobUpdate"), &results, &errors);
  } else if (method == Method::kRemoveItems) {
    const uint32_t count = U32(p, "dwCount");
    if (count > bridge_->limits_.items) throw ParamError("dwCount too large");
    // The handles go by pointer, but a peer cannot make that pointer null: anything that is not an
    // array of `count` entries has thrown by then.
    std::vector<uint32_t> handles = U32Array(p, "phServer", count);
    std::vector<Result> errors;
    hr = group->RemoveItems(&handles, &errors);
    if (!Failed(hr)) (*out)["ppErrors"] = Errors(errors);
  } else if (method == Method::kSetActiveState) {
    hr = group->SetActiveState();
  } else if (method == Method::kSetClientHandles) {
    hr = group->SetClientHandles();
  } else if (method == Method::kSetDatatypes) {
    hr = group->SetDatatypes();
  } else if (method == Method::kCreateEnumerator) {
    hr = group->CreateEnumerator();
  }
  (*out)["hr"] = hr;
  return true;
}

// Serves both HDA server interfaces, whose methods all live on one object. Handles are held
// against the same limit as the items of groups, through RoomForItems.
bool OpcBridge::Connection::DispatchHda(Method method, OpcHdaServer* hda, const json& p,
                                        json* out) {
  Result hr = E_NOTIMPL;
  *out = json::object();
  if (method == Method::kGetItemHandles) {
    const uint32_t count = U32(p, "dwCount");
    if (count > bridge_->limits_.items) throw ParamError("dwCount too large");
    std::vector<std::optional<std::u16string>> item_ids;
    // An entry may be null and is passed on as such, so that the position of every item is kept.
    for (const json& entry : Array(p, "pszItemID", count)) item_ids.push_back(TextOf(entry, "pszItemID"));
    std::vector<uint32_t> clients = U32Array(p, "phClient", count);
    if (!RoomForItems(count)) {
      hr = E_OUTOFMEMORY;
    } else {
      std::vector<uint32_t> handles;
      std::vector<Result> errors;
      hr = hda->GetItemHandles(&item_ids, &clients, &handles, &errors);
      if (!Failed(hr)) {
        (*out)["pphServer"] = handles;
        (*out)["ppErrors"] = Errors(errors);
      }
    }
  } else if (method == Method::kReleaseItemHandles) {
    const uint32_t count = U32(p, "dwCount");
    if (count > bridge_->limits_.items) throw ParamError("dwCount too large");
    // No room is asked for here, as releasing can only lower the number held.
    std::vector<uint32_t> handles = U32Array(p, "phServer", count);
    std::vector<Result> errors;
    hr = hda->ReleaseItemHandles(&handles, &errors);
    if (!Failed(hr)) (*out)["ppErrors"] = Errors(errors);
  } else if (method == Method::kCreateBrowse) {
    const uint32_t count = U32(p, "dwCount");
    if (count > bridge_->limits_.items) throw ParamError("dwCount too large");
    // These three calls are made for their checks alone: a missing array or one of another length
    // throws. Only the count goes on to CreateBrowse.
    Array(p, "pdwAttrID", count);
    Array(p, "pOperator", count);
    Array(p, "vFilter", count);
    base::RefPtr<OpcObject> browser;
    std::vector<Result> errors;
    hr = hda->CreateBrowse(count, &browser, &errors);
    if (!Failed(hr)) {
      (*out)["pphBrowser"] = Hand(browser);
      (*out)["ppErrors"] = Errors(errors);
    }
  } else if (method == Method::kReadRaw) {
    const uint32_t count = U32(p, "dwNumItems");
    if (count > bridge_->limits_.items) throw ParamError("dwNumItems too large");
    const OpcHdaTime start = HdaTime(p, "htStartTime"), end = HdaTime(p, "htEndTime");
    std::vector<uint32_t> handles = U32Array(p, "phServer", count);
    // Sent back whatever the result, and zero unless the call sets it.
    uint32_t cancel_id = 0;
    std::vector<Result> errors;
    hr = hda->ReadRaw(U32Or(p, "dwTransactionID", 0), &start, &end, U32Or(p, "dwNumValues", 0),
                      Bool(p, "bBounds"), &handles, &cancel_id, &errors);
    (*out)["pdwCancelID"] = cancel_id;
  } else if (method == Method::kGetItemAttributes) {
    // From here on the calls take no parameters from the request, and only "hr" is answered.
    hr = hda->GetItemAttributes();
  } else if (method == Method::kGetAggregates) {
    hr = hda->GetAggregates();
  } else if (method == Method::kGetHistorianStatus) {
    hr = hda->GetHistorianStatus();
  } else if (method == Method::kValidateItemIDs) {
    hr = hda->ValidateItemIDs();
  } else if (method == Method::kAdviseRaw) {
    hr = hda->AdviseRaw();
  } else if (method == Method::kReadProcessed) {
    hr = hda->ReadProcessed();
  } else if (method == Method::kAdviseProcessed) {
    hr = hda->AdviseProcessed();
  } else if (method == Method::kReadAtTime) {
    hr = hda->ReadAtTime();
  } else if (method == Method::kReadModified) {
    hr = hda->ReadModified();
  } else if (method == Method::kReadAttribute) {
    hr = hda->ReadAttribute();
  } else if (method == Method::kCancel) {
    hr = hda->Cancel();
  }
  (*out)["hr"] = hr;
  return true;
}

// ChangeBrowsePosition and GetItemID share their ids with the methods of the same name on the
// server's address space. What brings them here is the interface found by Dispatch, so the id
// alone does not say which object is meant.
bool OpcBridge::Connection::DispatchHdaBrowser(Method method, HdaBrowser* browser, const json& p,
                                               json* out) {
  Result hr = E_NOTIMPL;
  *out = json::object();
  if (method == Method::kGetEnum) {
    base::RefPtr<OpcObject> strings;
    hr = browser->GetEnum(U32(p, "dwBrowseType"), &strings);
    if (!Failed(hr)) (*out)["ppIEnumString"] = Hand(strings);
  } else if (method == Method::kChangeBrowsePosition) {
    hr = browser->ChangeBrowsePosition(U32(p, "dwBrowseDirection"), Text(p, "szString"));
  } else if (method == Method::kGetItemID) {
    std::optional<std::u16string> id;
    hr = browser->GetItemID(TextOf(Param(p, "szNode"), "szNode"), &id);
    (*out)["pszItemID"] = TextJson(id);
  } else if (method == Method::kGetBranchPosition) {
    std::optional<std::u16string> position;
    // An unset position goes out as null, which the peer can tell from an empty text.
    hr = browser->GetBranchPosition(&position);
    (*out)["pszBranchPos"] = TextJson(position);
  }
  (*out)["hr"] = hr;
  return true;
}

// Ties the peer's sinks to a connection point. The peer names a sink by a number, and a Sink
// object on this side stands for it towards the point.
bool OpcBridge::Connection::DispatchPoint(Method method, ConnectionPoint* point, const json& p,
                                          json* out) {
  Result hr = E_NOTIMPL;
  *out = json::object();
  if (method == Method::kAdvise) {
    // The peer's own number, not a handle from the table, so negative values are fine too. It
    // comes back with each notification.
    const int64_t id = Integer(Param(p, "pUnkSink"), "pUnkSink", INT64_MIN, INT64_MAX);
    Guid iid;
    // The sink must answer for the interface that this point calls, so the point is asked before
    // the sink is made.
    point->GetConnectionInterface(&iid);
    if (sinks_.size() >= bridge_->limits_.objects) throw ParamError("too many sinks");
    auto sink = base::MakeRefCounted<Sink>(this, id, iid);
    uint32_t cookie = 0;
    hr = point->Advise(sink.get(), &cookie);
    // A refused sink is not kept, and this function's reference to it ends with the branch.
    if (!Failed(hr)) sinks_.push_back(sink);
    (*out)["pdwCookie"] = cookie;
  } else if (method == Method::kUnadvise) {
    hr = point->Unadvise(U32(p, "dwCookie"));
  } else if (method == Method::kGetConnectionInterface) {
    Guid iid;
    hr = point->GetConnectionInterface(&iid);
    (*out)["pIID"] = iid.ToString();
  } else if (method == Method::kGetConnectionPointContainer) {
    base::RefPtr<OpcObject> container;
    hr = point->GetConnectionPointContainer(&container);
    if (!Failed(hr)) (*out)["ppCPC"] = Hand(container);
  } else if (method == Method::kEnumConnections) {
    std::vector<std::pair<uint32_t, base::RefPtr<OpcObject>>> connections;
    hr = point->EnumConnections(&connections);
    json list = json::array();
    // Only the cookies go out; the sinks behind them get no handles.
    for (const auto& [cookie, sink] : connections) list.push_back({{"dwCookie", cookie}});
    (*out)["ppEnum"] = std::move(list);
  }
  (*out)["hr"] = hr;
  return true;
}

// Lets a peer step through texts, such as the names that a browse call returned as an enumerator
// handle.
bool OpcBridge::Connection::DispatchEnum(Method method, StringEnumerator* strings, const json& p,
                                         json* out) {
  Result hr = E_NOTIMPL;
  *out = json::object();
  if (method == Method::kNext) {
    std::vector<std::u16string> texts;
    // pceltFetched is the real length of rgelt, so a peer goes by it and not by the celt it asked
    // for.
    hr = strings->Next(U32(p, "celt"), &texts);
    json list = json::array();
    for (const auto& text : texts) list.push_back(base::WideToNarrow(text));
    (*out)["rgelt"] = std::move(list);
    (*out)["pceltFetched"] = texts.size();
  } else if (method == Method::kSkip) {
    hr = strings->Skip(U32(p, "celt"));
  } else if (method == Method::kReset) {
    hr = strings->Reset();
  } else if (method == Method::kClone) {
    base::RefPtr<OpcObject> copy;
    // The copy gets a handle of its own, to be released apart from the first.
    hr = strings->Clone(&copy);
    if (!Failed(hr)) (*out)["ppenum"] = Hand(copy);
  }
  (*out)["hr"] = hr;
  return true;
}

// --- OpcBridge

OpcBridge::OpcBridge(const ClassObjectTable* table, base::LogTarget* log, BridgeLimits limits)
    : table_(table), log_(log), limits_(limits) {
  log_.SetPrefix("OpcBridge");
}

OpcBridge::~OpcBridge() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Closing connections posts a sweep that holds a weak pointer to this bridge. The pointers are
  // voided after Stop, so that this last task cannot run on a destroyed bridge.
  Stop();
  weak_factory_.InvalidateWeakPtrs();
}

// Closed connections stay in the list until the sweep. Counting them would make Accept refuse
// peers although there is room.
size_t OpcBridge::connection_count() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  size_t count = 0;
  for (const auto& connection : connections_)
    if (!connection->closed()) ++count;
  return count;
}

// Returns 0 or an errno value. It can be called again to move to another path, since it stops what
// was running first. The calling thread needs a current IoMessageLoop, otherwise the answer is
// EINVAL.
int OpcBridge::Start(const std::string& socket_path) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Stop();
  loop_ = base::IoMessageLoop::Current();
  if (loop_ == nullptr) return EINVAL;
  const std::string folder = base::ParentDirectory(socket_path);
  // Only the folders above the socket's own are made here; the last one is left to
  // MakePrivateFolder, whose error ends the start.
  base::CreateDirectoryRecursive(base::ParentDirectory(folder));
  if (int error = platform::MakePrivateFolder(folder); error != 0) return error;
  const int backlog = static_cast<int>(limits_.connections);
  if (int error = platform::ListenUnix(socket_path, &listen_fd_, &listen_id_, backlog); error != 0)
    return error;
  path_ = socket_path;
  listen_watch_ = loop_->WatchDescriptor(listen_fd_, platform::Poller::kReadable,
                                         [this](uint32_t) { Accept(); });
  // The socket is already listening at this point, so Stop has to take down its file and
  // descriptor.
  if (listen_watch_ == 0) {
    Stop();
    return EIO;
  }
  return 0;
}

void OpcBridge::Stop() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::unique_ptr<Connection>> connections;
  // Destroying a connection calls back into the bridge. With the list swapped out, such a call
  // meets an empty vector and not one in the middle of being cleared.
  connections.swap(connections_);
  connections.clear();
  // Also covers a start that failed half way, where the watch is still zero. Without a listening
  // descriptor nothing is left to do, so calling Stop again does no harm.
  if (listen_fd_ >= 0) {
    if (listen_watch_ != 0) loop_->Unwatch(listen_watch_);
    listen_watch_ = 0;
    platform::RemoveUnixSocketFile(path_, listen_id_);
    platform::CloseDescriptor(listen_fd_);
    listen_fd_ = -1;
  }
}

// Several peers may wait behind one event, so it accepts until there are none. A refused peer is
// skipped with `continue`, which keeps it from holding up those behind it.
void OpcBridge::Accept() {
  for (;;) {
    const int fd = platform::AcceptSocket(listen_fd_);
    if (fd < 0) return;
    uid_t uid;
    // Only processes of the same user are served. A peer whose user cannot be found out is refused
    // like a stranger.
    if (platform::GetPeerUid(fd, &uid) != 0 || uid != geteuid()) {
      log_.Printf("Refused a peer of another user");
      platform::CloseDescriptor(fd);
      continue;
    }
    if (connection_count() >= limits_.connections) {
      log_.Printf("Refused a peer: %zu connections already", limits_.connections);
      platform::CloseDescriptor(fd);
      continue;
    }
    auto connection = std::make_unique<Connection>(this, fd);
    // When the watch fails, the connection is destroyed here and its destructor closes the
    // descriptor.
    if (!connection->Open()) continue;
    connections_.push_back(std::move(connection));
  }
}

void OpcBridge::Sweep() {
  // A closed connection may be on the stack: it goes on a later pass.
  if (sweep_posted_ || loop_ == nullptr) return;
  // One pass removes all the closed connections, so further closes before it runs need no task of
  // their own.
  sweep_posted_ = true;
  loop_->PostTask(weak_factory_.GetWeakPtr(), [this] {
    // Cleared before the removal, so that a close during it can post another pass.
    sweep_posted_ = false;
    std::erase_if(connections_, [](const auto& c) { return c->closed(); });
  });
}

// Null means that no bridge runs, whether it is switched off or could not start; the log tells the
// two apart. A failure here is not passed on as an error.
std::unique_ptr<OpcBridge> StartOpcBridge(bool enabled, const ClassObjectTable* table,
                                          base::LogTarget* log, const std::string& socket_path) {
  if (!enabled) {
    log->Printf("[OpcBridge] Off in the settings");
    return nullptr;
  }
  auto bridge = std::make_unique<OpcBridge>(table, log);
  if (int error = bridge->Start(socket_path); error != 0) {
    log->Printf("[OpcBridge] Not serving at %s: %s", socket_path.c_str(), std::strerror(error));
    return nullptr;
  }
  return bridge;
}

void StopOpcBridge(std::unique_ptr<OpcBridge>* bridge) {
  // The bridge goes first, so the peers' handles are released before the objects still alive are
  // shut down. With no bridge the reset does nothing, and the objects are still shut down.
  bridge->reset();
  ShutDownObjects();
}

}  // namespace opc
