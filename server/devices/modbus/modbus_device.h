// The MODBUS master's configured objects: a port (MODBUS_PORTS row: one
// serial line with RTU framing, or a TCP connection with MODBUS TCP
// framing), the devices under it (MODBUS_DEVICES rows, one per slave unit)
// and their points.
//
// A tag binds to a point through an item path that names a Modicon number
// and, optionally, a type ("FLOAT:40001", modbus_data.h). The device gathers
// the points of each location into read blocks 1000 ms after the last point
// came or went (so that binding many tags at start rebuilds once); the
// port's session (modbus_session.h) reads the blocks in turn and gives the
// replies back to the device, which turns them into point values. Writes
// (IoCtrl) go to the object the path names: a coil, or holding registers
// in the type's word order.
//
// Ownership: the device manager owns ports and devices (a device lies below
// its port and goes first). A point belongs to whoever asked for it; when
// its device goes first, the point is detached and its listener hears
// OnClosed.
//
// Thread contract: "Main" only; the rebuild timer runs on the loop of the
// thread that adds the points.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/net/transport_address.h"
#include "common/base/sequence_checker.h"
#include "server/devices/modbus/modbus_data.h"
#include "server/devices/transport_device.h"

namespace devices::modbus {

class ModbusDevice;
class ModbusPoint;
class ModbusRequest;

// The points of one location, kept in one sorted block of pointers rather
// than in a tree: a poll walks its points without chasing a node for each.
class PointSet {
 public:
  using const_iterator = std::vector<ModbusPoint*>::const_iterator;

  void insert(ModbusPoint* point) {
    auto it = std::lower_bound(points_.begin(), points_.end(), point);
    if (it == points_.end() || *it != point) points_.insert(it, point);
  }
  void erase(ModbusPoint* point) {
    auto it = std::lower_bound(points_.begin(), points_.end(), point);
    if (it != points_.end() && *it == point) points_.erase(it);
  }
  bool contains(ModbusPoint* point) const {
    return std::binary_search(points_.begin(), points_.end(), point);
  }
  bool empty() const { return points_.empty(); }
  size_t size() const { return points_.size(); }
  const_iterator begin() const { return points_.begin(); }
  const_iterator end() const { return points_.end(); }

 private:
  std::vector<ModbusPoint*> points_;
};
class ModbusSession;

// A value written to a device: the function that writes it and what it
// carries.
struct ModbusWrite {
  uint32_t id = 0;  // the operation in the request's publisher
  Location location = kCoil;
  uint32_t address = 0;
  double value = 0;
  // A coil: one entry, 0xFF00 (on) or 0x0000; holding registers: the
  // registers from `address` up.
  std::vector<uint16_t> words;
  // 5 Force Single Coil, 6 Write Single Register, 16 Write Multiple
  // Registers.
  uint8_t function = 5;
};

// One bound point: a channel whose value follows the device's replies.
// Not writable (writes go through the device's IoCtrl).
class ModbusPoint : public ChannelSource {
 public:
  // Leaves the device's points; the blocks are rebuilt 1000 ms later.
  ~ModbusPoint() override;

  const PointSpec& spec() const { return spec_; }
  // Null once the device has gone.
  ModbusDevice* device() const { return device_; }

 private:
  friend class ModbusDevice;
  ModbusPoint(ModbusDevice* device, const PointSpec& spec) : device_(device), spec_(spec) {}

  ModbusDevice* device_;
  PointSpec spec_;
};

class ModbusPort : public TransportDevice {
 public:
  ModbusPort();
  // Detaches the devices that are still there; disconnects.
  ~ModbusPort() override;

  // MODBUS_PORTS record: reconnects with its TRANSPORT and MODE.
  void Initialize(model::RowRef ref, const void* record) override;
  // A ModbusDevice for MODBUS_DEVICES rows; none for other kinds.
  std::unique_ptr<Device> CreateChild(uint8_t kind) override;

  int mode() const { return mode_; }
  const std::string& address_text() const { return address_text_; }
  // The devices in the order the session serves them (the order they
  // joined).
  const std::vector<ModbusDevice*>& devices() const { return devices_; }
  // The silence an RTU line keeps between frames (RtuSilenceUs) for
  // characters of 11 bits at the address's BaudRate (9600 when it names
  // none); a session on a serial line takes the line's own characters
  // instead. 0 for TCP.
  uint32_t silence_us() const { return silence_us_; }
  // Tells the sessions that there may be work (new blocks, a write).
  void Wake();

 protected:
  // The address's transport; throws "Can't create connecting transport"
  // when it gives none. Tests give their own.
  std::unique_ptr<base::Transport> CreateTransport() override;
  std::unique_ptr<TransportSession> CreateSession(
      std::unique_ptr<base::Transport> transport) override;

 private:
  friend class ModbusDevice;
  friend class ModbusSession;

  void AddDevice(ModbusDevice* device);
  void RemoveDevice(ModbusDevice* device);

  int mode_ = 0;
  std::vector<ModbusDevice*> devices_;
  std::vector<ModbusSession*> sessions_;  // not owned: the base owns them
  std::string address_text_;
  base::TransportAddress address_;
  uint32_t silence_us_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

class ModbusDevice : public Device {
 public:
  explicit ModbusDevice(ModbusPort* port);
  // Closes its points, drops its session links (pending writes end with
  // E_ABORT) and leaves the port.
  ~ModbusDevice() override;

  // MODBUS_DEVICES record: ADDRESS and REPEAT_COUNT; joins the port.
  void Initialize(model::RowRef ref, const void* record) override;
  // A ModbusPoint of "[type:]number"; throws std::invalid_argument (see
  // ParseModbusItemPath).
  std::unique_ptr<ChannelSource> ParseItemPath(std::string_view path) override;
  // 773: done at once. 772 and 774: write the double in `data` (8 bytes) to
  // the point the path names; E_INVALIDARG for other data, a path that
  // does not parse, a discrete input or input register, or a value the
  // type cannot hold; 0x8028000A while no session serves the device.
  // Other codes: E_INVALIDARG.
  RequestResult IoCtrl(model::ItemSubscriptionSet* requester, std::string_view item_path,
                       uint32_t code, const uint8_t* data, uint32_t size) override;
  // Marks the points offline or online as the device is, then the base.
  void SetOnline() override;

  // The next block to read, round the locations; false when there is none.
  bool NextPollBlock(Location* location, Block* block);
  // A reply to a read of bits (packed, least significant bit first) or of
  // registers (host order). The device comes online when it was not.
  void OnBits(Location location, uint32_t start, uint32_t count, std::span<const uint8_t> bits);
  void OnRegisters(Location location, uint32_t start, uint32_t count,
                   std::span<const uint16_t> registers);
  // The device refused a read: the block's points keep their values with
  // the bad quality bit, time now.
  void OnBlockFailed(Location location, uint32_t start, uint32_t count);
  // A poll went unanswered.
  void GoOffline() { ChangeOnline(false); }

  // Rebuilds the read blocks now (the rebuild timer's work).
  void RebuildBlocks();
  // The next poll starts at the first block.
  void ResetPolling();
  const std::vector<Block>& blocks(Location location) const { return blocks_[location]; }
  bool rebuild_pending() const { return rebuild_timer_.IsRunning(); }

  ModbusPort* port() const { return port_; }
  uint8_t unit() const { return unit_; }
  uint8_t repeat_count() const { return repeat_count_; }
  // The device's request object in a session serving it, or null.
  ModbusRequest* FindRequest() const;

 private:
  friend class ModbusPoint;
  friend class ModbusPort;

  void RemovePoint(ModbusPoint* point);
  // Stores and reports a point's new record.
  void Deliver(ModbusPoint* point, double value, uint32_t quality, base::FileTime time);
  // Comes online on a good reply.
  void MarkAnswered() { ChangeOnline(true); }

  ModbusPort* port_;  // null once the port has gone
  uint8_t unit_ = 0;
  uint8_t repeat_count_ = 0;
  PointSet points_[kLocationCount];
  std::vector<Block> blocks_[kLocationCount];
  int poll_location_ = 0;
  size_t poll_block_ = 0;
  base::MethodTimer<ModbusDevice> rebuild_timer_{this, &ModbusDevice::RebuildBlocks};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::modbus
