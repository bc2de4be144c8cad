// The small object model under the OPC classes: objects with an interlocked
// reference count that answer for the interface ids they implement, the
// published result codes, variants, a string enumerator and connection
// points with their container.
//
// An object is one C++ object; asking it for an interface id it implements
// gives the same object with one more reference. Results are the published
// 32-bit result codes (base::StatusCode); values handed out belong to the
// caller.
//
// Thread contract: the thread that owns the data model (the UI thread);
// only the reference count is interlocked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"

namespace opc {

using Result = base::StatusCode;

// The result codes the classes answer.
inline constexpr Result S_OK = 0;
inline constexpr Result S_FALSE = 1;
inline constexpr Result E_NOTIMPL = base::kResultNotImplemented;
inline constexpr Result E_NOINTERFACE = static_cast<Result>(0x80004002u);
inline constexpr Result E_POINTER = static_cast<Result>(0x80004003u);
inline constexpr Result E_FAIL = base::kResultFail;
inline constexpr Result E_OUTOFMEMORY = static_cast<Result>(0x8007000Eu);
inline constexpr Result E_INVALIDARG = base::kResultInvalidArg;
inline constexpr Result CONNECT_E_NOCONNECTION = static_cast<Result>(0x80040200u);
inline constexpr Result CONNECT_E_ADVISELIMIT = static_cast<Result>(0x80040201u);
inline constexpr Result CONNECT_E_CANNOTCONNECT = static_cast<Result>(0x80040202u);
inline constexpr Result CLASS_E_CLASSNOTAVAILABLE = static_cast<Result>(0x80040111u);
inline constexpr Result CO_E_SERVER_STOPPING = static_cast<Result>(0x80004008u);
inline constexpr Result OPC_E_INVALIDHANDLE = static_cast<Result>(0xC0040001u);
inline constexpr Result OPC_E_UNKNOWNITEMID = static_cast<Result>(0xC0040007u);
inline constexpr Result OPC_E_INVALIDITEMID = static_cast<Result>(0xC0040008u);
inline constexpr Result OPC_E_INVALIDFILTER = static_cast<Result>(0xC0040009u);
inline constexpr Result OPC_S_UNSUPPORTEDRATE = static_cast<Result>(0x0004000Du);
inline constexpr Result OPC_W_NOFILTER = static_cast<Result>(0x80041007u);

inline bool Failed(Result result) { return result < 0; }

// A 128-bit interface or class id, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  auto operator<=>(const Guid&) const = default;

  // Upper-case hex in braces.
  std::string ToString() const;
  // With or without braces, any case; nothing for another text.
  static std::optional<Guid> Parse(std::string_view text);
};

// Ids of this program's classes, of the type library and of the
// application, and of every interface the classes answer for.
namespace ids {
extern const Guid kUnknown;
extern const Guid kOpcServer;             // IOPCServer
extern const Guid kOpcBrowseServerAddressSpace;
extern const Guid kOpcItemMgt;
extern const Guid kConnectionPointContainer;
extern const Guid kConnectionPoint;
extern const Guid kEnumString;
extern const Guid kOpcDataCallback;
extern const Guid kOpcHdaServer;          // IOPCHDA_Server
extern const Guid kOpcHdaBrowser;
extern const Guid kOpcHdaAsyncRead;
extern const Guid kOpcHdaDataCallback;
extern const Guid kClassOpcServer;        // the OPC DA class
extern const Guid kClassOpcHdaServer;     // the OPC HDA class
extern const Guid kTypeLibrary;
extern const Guid kAppId;
extern const Guid kCatOpcDaServer10;
extern const Guid kCatOpcDaServer20;
extern const Guid kCatOpcHdaServer;
}  // namespace ids

// The base of every object handed out. The count starts at 0; hold objects
// in base::RefPtr.
class OpcObject : public base::RefCounted {
 public:
  // The object itself, one reference more, when it implements the id;
  // E_NOINTERFACE otherwise (*out cleared). E_POINTER for a null out.
  Result QueryInterface(const Guid& iid, base::RefPtr<OpcObject>* out);
  bool Implements(const Guid& iid) const;

  // The ids the object answers for, IUnknown first.
  virtual std::vector<Guid> InterfaceIds() const = 0;

  // The derived type when the object implements the id; else null.
  template <class T>
  T* As(const Guid& iid) {
    return Implements(iid) ? dynamic_cast<T*>(this) : nullptr;
  }

 protected:
  OpcObject() = default;
};

// Variant types used here.
enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI4 = 19,
};

inline constexpr int16_t VARIANT_TRUE = -1;
inline constexpr int16_t VARIANT_FALSE = 0;

struct Variant {
  VarType type = VT_EMPTY;
  double number = 0;  // VT_R8; VT_BOOL (-1/0), VT_I4, VT_UI4 as their values
  std::u16string text;  // VT_BSTR

  static Variant Empty() { return {}; }
  static Variant Double(double value) { return {VT_R8, value, {}}; }
  static Variant Bool(bool value) { return {VT_BOOL, value ? -1.0 : 0.0, {}}; }
  bool operator==(const Variant&) const = default;
};

// IEnumString over a list it owns; hands out copies.
class StringEnumerator : public OpcObject {
 public:
  explicit StringEnumerator(std::vector<std::u16string> texts) : texts_(std::move(texts)) {}

  std::vector<Guid> InterfaceIds() const override;

  // Up to `count` texts from the position; S_OK when `count` were given,
  // else S_FALSE.
  Result Next(uint32_t count, std::vector<std::u16string>* out);
  Result Skip(uint32_t count);
  Result Reset();
  // A new enumerator over the same texts at the same position.
  Result Clone(base::RefPtr<OpcObject>* out);

  const std::vector<std::u16string>& texts() const { return texts_; }

 private:
  std::vector<std::u16string> texts_;
  size_t position_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Makes the enumerator of a browse result: S_OK with at least one text,
// S_FALSE with none.
Result MakeStringEnumerator(std::vector<std::u16string> texts, base::RefPtr<OpcObject>* out);

class ConnectionPointContainer;

// One connection point: advised sinks in an array in the order of their
// advice; a cookie is the place in the array plus one, and a place freed by
// Unadvise stays empty.
class ConnectionPoint : public OpcObject {
 public:
  ConnectionPoint(ConnectionPointContainer* container, const Guid& iid)
      : container_(container), iid_(iid) {}

  std::vector<Guid> InterfaceIds() const override;

  // The sink must answer for the point's interface (else
  // CONNECT_E_CANNOTCONNECT); E_POINTER for a null sink or cookie.
  Result Advise(OpcObject* sink, uint32_t* cookie);
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  Result Unadvise(uint32_t cookie);
  // The cookies and sinks advised now.
  Result EnumConnections(std::vector<std::pair<uint32_t, base::RefPtr<OpcObject>>>* out) const;
  Result GetConnectionInterface(Guid* iid) const;
  // E_FAIL once the container has gone.
  Result GetConnectionPointContainer(base::RefPtr<OpcObject>* out) const;

  // The sinks advised now, in array order (empty places left out).
  std::vector<base::RefPtr<OpcObject>> Sinks() const;
  // The sink at the cookie's place; null when the place is empty.
  OpcObject* SinkAt(uint32_t cookie) const {
    return cookie == 0 || cookie > sinks_.size() ? nullptr : sinks_[cookie - 1].get();
  }
  // Releases every sink and forgets the container.
  void Clear();

 private:
  ConnectionPointContainer* container_;  // cleared by Clear
  Guid iid_;
  std::vector<base::RefPtr<OpcObject>> sinks_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// IConnectionPointContainer: the points of an object by interface id.
class ConnectionPointContainer {
 public:
  virtual ~ConnectionPointContainer() = default;
  // The container as an object (for GetConnectionPointContainer).
  virtual OpcObject* ContainerObject() = 0;
  // CONNECT_E_NOCONNECTION when the object has no point for the id.
  virtual Result FindConnectionPoint(const Guid& iid, base::RefPtr<OpcObject>* out) = 0;
  virtual Result EnumConnectionPoints(std::vector<base::RefPtr<OpcObject>>* out) = 0;
};

// A container of one connection point for one interface id.
class SinglePointContainer : public ConnectionPointContainer {
 public:
  SinglePointContainer(OpcObject* self, const Guid& iid)
      : self_(self), point_(base::MakeRefCounted<ConnectionPoint>(this, iid)) {}
  // Points held outside lose their container.
  ~SinglePointContainer() override { point_->Clear(); }

  OpcObject* ContainerObject() override { return self_; }
  Result FindConnectionPoint(const Guid& iid, base::RefPtr<OpcObject>* out) override;
  Result EnumConnectionPoints(std::vector<base::RefPtr<OpcObject>>* out) override;

  ConnectionPoint* point() const { return point_.get(); }

 private:
  OpcObject* self_;
  base::RefPtr<ConnectionPoint> point_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The OPC data callback a group calls, and the HDA one (never called).
class DataCallback {
 public:
  struct Change {
    uint32_t client_handle = 0;
    Variant value;
    uint16_t quality = 0;
    base::FileTime timestamp = 0;
    Result error = S_OK;
  };
  virtual ~DataCallback() = default;
  virtual Result OnDataChange(uint32_t transaction_id, uint32_t group_handle,
                              Result master_quality, Result master_error,
                              const std::vector<Change>& changes) = 0;
};

}  // namespace opc
