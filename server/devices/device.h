// The base of every object that stands for a configured piece of field
// equipment (IEC links and devices, MODBUS ports and devices). The device
// manager makes one per enabled configuration node and hands it to that
// node of the device tree (device_node.h), which owns it.
//
// A device keeps two value stores: data points addressed by a 32-bit number
// (an IEC information object address, a MODBUS register) and eight
// properties addressed by a small id (online state and traffic counters).
// Channels bind to them through references (PointRef, PropertyRef) that the
// device hands out; each reference caches the newest record it was given and
// passes every record, late ones included, to its listener. The device keeps
// its online state (from its links, or for a transport device from its
// sessions), marks its point references offline while it is offline, and
// tells its owner node of every change. Control requests run through IoCtrl.
//
// Ownership: references belong to whoever asked for them; when the device
// goes first it detaches them and tells their listeners OnClosed. Links
// (transport_device.h) are deleted by whichever of device and session goes
// first. The transmission map, when one is installed, belongs to the device.
//
// Thread contract: "Main" only; no locks. Execute completes through a task
// posted to the calling thread's loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "common/model/row_ref.h"
#include "common/model/tvq.h"
#include "server/devices/channel_source.h"

namespace devices {

class Device;
class DeviceLink;
class DeviceNode;

// The request codes of IoCtrl, as control commands and the "MetrixData"
// service carry them.
enum DeviceRequestCode : uint32_t {
  kRequestInterrogation = 0x203,     // 515: general interrogation
  kRequestClockSync = 0x204,         // 516: clock synchronisation
  kRequestInterrogationAlt = 0x303,  // 771: general interrogation as well (IEC)
  kRequestTsCommand = 0x304,         // 772: a TS command, executed
  kRequestTsSelect = 0x305,          // 773: a TS command's select
  kRequestTitCommand = 0x306,        // 774: a TIT set point, executed
};

// The value record of points and properties.
struct DeviceValue {
  double value = model::kNoValue;  // kNoValue: there is no value
  uint32_t quality = 0;            // model::QUALITY_* bits
  uint32_t reserved = 0;           // never set here
  base::FileTime time = 0;         // UTC; 0: never set

  model::TVQ ToTvq() const { return model::TVQ{value, quality, time, 0}; }
  bool operator==(const DeviceValue& other) const = default;
};
static_assert(sizeof(DeviceValue) == 24);

// Property ids; their names are the channel names of device_node.h.
enum DeviceProperty : uint32_t {
  kPropertyOnline = 0,   // 1.0 online, 0.0 offline
  kPropertyEnabled = 1,  // not held by the device: the node answers it
  kPropertyConns = 2,    // connection attempts
  kPropertyActConns = 3, // active connections
  kPropertyMsgOut = 4,   // frames sent
  kPropertyMsgIn = 5,    // frames received
  kPropertyByteOut = 6,  // bytes sent
  kPropertyByteIn = 7,   // bytes received
};
inline constexpr uint32_t kPropertyCount = 8;

// A request that Execute runs: built by the caller, shared with the task
// that completes it.
struct DeviceRequest {
  std::string item_path;
  uint32_t code = 0;
  std::vector<uint8_t> data;  // may be empty
  // Called on the loop once a request that finished at once is complete;
  // may be empty.
  std::function<void(const DeviceRequest&)> completion;
  RequestResult result{};  // set by Execute
};

// A device's transmission map: the values it passes on to an upstream
// master. Made and installed by the device manager's hook; the device it is
// installed in becomes its listener and hears of its changes.
class TransmissionMap {
 public:
  virtual ~TransmissionMap() = default;

  // Not owned; a listener outlives the map (the device owns it).
  void AddListener(Device* device) { listeners_.insert(device); }
  void RemoveListener(Device* device) { listeners_.erase(device); }

 protected:
  // OnTransmitRowChanged / OnTransmitMapReset to every listener.
  void NotifyRowChanged(int row_index);
  void NotifyReset();

 private:
  std::set<Device*> listeners_;
};

// A reference to one point or property of a device: the channel a tag binds
// to. The cell holds the newest record given (ValueCell::Update); the
// listener hears every one.
class DeviceRef : public ChannelSource {
 public:
  ~DeviceRef() override;  // unregisters from the device, if it still has one

  // The device; null once the device has gone.
  Device* device() const { return device_; }
  uint32_t key() const { return key_; }

 protected:
  DeviceRef(Device* device, uint32_t key) : device_(device), key_(key) {}

 private:
  friend class Device;
  // Unregisters from the device's store of references.
  virtual void Unregister() = 0;

  Device* device_;
  uint32_t key_;
};

// A data point of the device. Writing it is a control request through the
// device's IoCtrl with the address as item path ("%u").
class PointRef : public DeviceRef {
 public:
  ~PointRef() override;
  uint32_t address() const { return key(); }
  // Throws base::STATUS_DEVICE_ERROR once the device has gone.
  RequestResult Write(model::ItemSubscriptionSet* requester, uint32_t code, const uint8_t* data,
                      uint32_t size) override;

 private:
  friend class Device;
  using DeviceRef::DeviceRef;
  void Unregister() override;
};

// A property of the device; not writable.
class PropertyRef : public DeviceRef {
 public:
  ~PropertyRef() override;
  uint32_t property_id() const { return key(); }

 private:
  friend class Device;
  using DeviceRef::DeviceRef;
  void Unregister() override;
};

class Device {
 public:
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // A row of the transmission map got a new value; nothing here.
  virtual void OnTransmitRowChanged(int row_index);
  // The transmission map's rows were read anew; nothing here.
  virtual void OnTransmitMapReset();
  // Reads the node's configuration record: when the device is made and again
  // after every change of the row. Throws a std::exception when the record
  // cannot serve.
  virtual void Initialize(model::RowRef ref, const void* record) = 0;
  // The device for a child row of this kind, or null (the base makes none).
  virtual std::unique_ptr<Device> CreateChild(uint8_t kind);
  // A decimal address (as "%u" reads it: its leading digits) gives a new
  // PointRef; anything else logs "Can't parse item path: %s" and gives
  // null.
  virtual std::unique_ptr<ChannelSource> ParseItemPath(std::string_view path);
  // Carries out a control request; the base throws base::kResultInvalidArg.
  virtual RequestResult IoCtrl(model::ItemSubscriptionSet* requester, std::string_view item_path,
                               uint32_t code, const uint8_t* data, uint32_t size);
  // IoCtrl with the request's path, code and data; stores the result in the
  // request. A request done at once completes through a task posted to the
  // calling thread's loop (std::logic_error when it has none).
  virtual void Execute(std::shared_ptr<DeviceRequest> request);
  // Applies the online flag: the offline bit of every point reference, the
  // Online property, then the owner.
  virtual void SetOnline();

  // A point value from the protocol: stored, then given to every reference
  // of the address.
  void SetPointValue(uint32_t address, const DeviceValue& value);
  // A property value; nothing happens when it equals the stored one.
  void SetProperty(uint32_t id, const DeviceValue& value);
  // Adds to a counter (an absent or empty property counts as 0), with
  // quality 0 and time now.
  void AddToProperty(uint32_t id, double delta);

  // The links bind the device to sessions; a device that uses them is
  // online while it has one.
  void AddLink(DeviceLink* link);
  void RemoveLink(DeviceLink* link);
  const std::set<DeviceLink*>& links() const { return links_; }

  // A reference to a property, taking its current value.
  std::unique_ptr<PropertyRef> CreatePropertyRef(uint32_t id);
  // A reference to a point, taking its current value and the offline bit.
  std::unique_ptr<PointRef> CreatePointRef(uint32_t address);

  // The stored record, or null.
  const DeviceValue* FindPoint(uint32_t address) const;
  const DeviceValue* FindProperty(uint32_t id) const;

  bool online() const { return online_; }
  base::FileTime online_time() const { return online_time_; }

  // The node told of every change of the online state; null for none.
  DeviceNode* owner() const { return owner_; }
  void set_owner(DeviceNode* owner) { owner_ = owner; }
  // Not owned; null restores the shared NullLogger.
  base::LogTarget* logger() const { return logger_; }
  void set_logger(base::LogTarget* logger);

  TransmissionMap* transmission_map() const { return transmission_map_.get(); }
  void SetTransmissionMap(std::unique_ptr<TransmissionMap> map);

 protected:
  // Offline, with properties 0 and 2 to 7 at 0.0, quality 0, time now.
  Device();

  // Sets the online flag; when that changes it, the online time becomes now
  // and SetOnline runs.
  void ChangeOnline(bool online);

 private:
  friend class PointRef;
  friend class PropertyRef;
  using RefMap = std::map<uint32_t, std::set<DeviceRef*>>;

  // Gives the value to each reference of the key still registered when its
  // turn comes (a listener may drop references).
  static void Deliver(RefMap& refs, uint32_t key, const DeviceValue& value);
  static void Unregister(RefMap& refs, DeviceRef* ref);
  // Detaches every reference and tells its listener OnClosed.
  static void CloseAll(RefMap& refs);

  DeviceNode* owner_ = nullptr;
  base::LogTarget* logger_;
  RefMap point_refs_;
  RefMap property_refs_;
  bool online_ = false;
  base::FileTime online_time_;
  std::set<DeviceLink*> links_;
  std::map<uint32_t, DeviceValue> points_;
  std::map<uint32_t, DeviceValue> properties_;
  std::unique_ptr<TransmissionMap> transmission_map_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices
