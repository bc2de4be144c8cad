#include "server/devices/modbus/modbus_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/base/status.h"
#include "common/model/record_types.h"
#include "server/devices/log_line.h"
#include "server/devices/modbus/modbus_framing.h"
#include "server/devices/modbus/modbus_session.h"

namespace devices::modbus {
namespace {

constexpr uint32_t kRebuildDelayMs = 1000;
constexpr uint32_t kDefaultBaudRate = 9600;

// The points of a reply, and the listeners (tags) behind them, lie apart in
// memory, and a loaded machine leaves few of them in the cache between two
// polls of a device: their lines are asked for all at once before the walk,
// rather than each waited for in its turn. Points first, then the listeners
// that the points name, then what the listeners will read.
void PrefetchPoints(ModbusPoint* const* points, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char* point = reinterpret_cast<const char*>(points[i]);
    __builtin_prefetch(point);
    __builtin_prefetch(point + sizeof(ModbusPoint) - 1);
  }
  for (size_t i = 0; i < count; ++i)
    if (const model::ValueListener* listener = points[i]->listener())
      __builtin_prefetch(listener);
  for (size_t i = 0; i < count; ++i)
    if (const model::ValueListener* listener = points[i]->listener()) listener->ExpectValue();
}

// The points of a set as they are now: a listener told of one may drop
// others, so each is looked up again before its turn.
template <class Fn>
void ForEachPoint(PointSet& points, Fn&& fn) {
  // A device mostly has a few points: their snapshot stays on the stack.
  constexpr size_t kOnStack = 64;
  ModbusPoint* on_stack[kOnStack];
  std::vector<ModbusPoint*> on_heap;
  ModbusPoint** snapshot = on_stack;
  if (points.size() > kOnStack) {
    on_heap.assign(points.begin(), points.end());
    snapshot = on_heap.data();
  } else {
    std::copy(points.begin(), points.end(), on_stack);
    // Not for a device of many points: most of them lie outside a block.
    PrefetchPoints(on_stack, points.size());
  }
  const size_t count = points.size();
  for (size_t i = 0; i < count; ++i)
    if (points.contains(snapshot[i])) fn(snapshot[i]);
}

}  // namespace

ModbusPoint::~ModbusPoint() {
  if (device_ != nullptr) device_->RemovePoint(this);
}

ModbusPort::ModbusPort() = default;

ModbusPort::~ModbusPort() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (ModbusDevice* device : devices_) device->port_ = nullptr;
  devices_.clear();
  for (ModbusSession* session : sessions_) session->DetachFromPort();
  sessions_.clear();
}

void ModbusPort::Initialize(model::RowRef, const void* record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (record == nullptr) throw std::invalid_argument("No MODBUS port record");
  const auto& row = *static_cast<const model::ModbusPortRecord*>(record);
  logger()->Write("Initialization");
  Disconnect();
  address_text_ = row.transport.Get();
  address_ = base::TransportAddress::Parse(address_text_);
  mode_ = row.mode;
  if (IsTcpMode(mode_)) {
    silence_us_ = 0;
  } else {
    int32_t baud = address_.GetInt("BaudRate");
    if (baud <= 0) baud = kDefaultBaudRate;
    // Characters of 11 bits at the address's speed, until the line tells
    // its own.
    silence_us_ = RtuSilenceUs(static_cast<uint32_t>((11'000'000 + baud - 1) / baud));
  }
  Connect();
}

std::unique_ptr<Device> ModbusPort::CreateChild(uint8_t kind) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (kind != model::TABLE_MODBUS_DEVICES) return nullptr;
  return std::make_unique<ModbusDevice>(this);
}

void ModbusPort::Wake() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (ModbusSession* session : sessions_) session->Wake();
}

std::unique_ptr<base::Transport> ModbusPort::CreateTransport() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<base::Transport> transport = address_.CreateTransport();
  if (!transport) throw std::runtime_error("Can't create connecting transport");
  return transport;
}

std::unique_ptr<TransportSession> ModbusPort::CreateSession(
    std::unique_ptr<base::Transport> transport) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::make_unique<ModbusSession>(this, std::move(transport));
}

void ModbusPort::AddDevice(ModbusDevice* device) {
  if (std::find(devices_.begin(), devices_.end(), device) == devices_.end())
    devices_.push_back(device);
}

void ModbusPort::RemoveDevice(ModbusDevice* device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

ModbusDevice::ModbusDevice(ModbusPort* port) : port_(port) {}

ModbusDevice::~ModbusDevice() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  rebuild_timer_.Stop();
  // The requests end their writes while the device is still whole.
  while (!links().empty()) delete *links().begin();
  for (PointSet& points : points_) {
    while (!points.empty()) {
      ModbusPoint* point = *points.begin();
      points.erase(point);
      point->device_ = nullptr;
      point->NotifyClosed();  // the listener may delete it, or others
    }
  }
  if (port_ != nullptr) port_->RemoveDevice(this);
}

void ModbusDevice::Initialize(model::RowRef, const void* record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (record == nullptr) throw std::invalid_argument("No MODBUS device record");
  const auto& row = *static_cast<const model::ModbusDeviceRecord*>(record);
  unit_ = row.address;
  repeat_count_ = row.repeat_count;
  if (port_ == nullptr) throw std::runtime_error("MODBUS device without port");
  port_->AddDevice(this);
  ResetPolling();
  port_->Wake();
}

std::unique_ptr<ChannelSource> ModbusDevice::ParseItemPath(std::string_view path) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const PointSpec spec = ParseModbusItemPath(path);
  rebuild_timer_.Start(kRebuildDelayMs);  // throws without a loop: before the point exists
  std::unique_ptr<ModbusPoint> point(new ModbusPoint(this, spec));
  point->Update(model::TVQ{model::kNoValue, online() ? 0u : model::QUALITY_OFFLINE, 0, 0});
  points_[spec.location].insert(point.get());
  return point;
}

RequestResult ModbusDevice::IoCtrl(model::ItemSubscriptionSet* requester,
                                   std::string_view item_path, uint32_t code,
                                   const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code == kRequestTsSelect) return RequestResult{nullptr, 0};
  if (code != kRequestTsCommand && code != kRequestTitCommand) throw base::kResultInvalidArg;
  if (data == nullptr || size != sizeof(double)) throw base::kResultInvalidArg;
  double value;
  std::memcpy(&value, data, sizeof value);

  PointSpec spec;
  try {
    spec = ParseModbusItemPath(item_path);
  } catch (const std::invalid_argument&) {
    throw base::kResultInvalidArg;
  }
  ModbusWrite write;
  write.location = spec.location;
  write.address = spec.address;
  write.value = value;
  if (spec.location == kCoil) {
    if (!std::isfinite(value)) throw base::kResultInvalidArg;
    write.function = 5;
    write.words = {static_cast<uint16_t>(value != 0 ? 0xFF00 : 0x0000)};
  } else if (spec.location == kHoldingRegister) {
    write.words.resize(spec.count);
    if (!EncodeRegisters(spec.type, value, write.words.data())) throw base::kResultInvalidArg;
    write.function = spec.count == 1 ? 6 : 16;
  } else {
    // Discrete inputs and input registers cannot be written.
    throw base::kResultInvalidArg;
  }

  ModbusRequest* request = FindRequest();
  if (request == nullptr) throw base::STATUS_NO_CONNECTION;
  return request->modbus_session()->QueueUserRequest(request, requester, std::move(write));
}

void ModbusDevice::SetOnline() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (PointSet& points : points_) {
    ForEachPoint(points, [this](ModbusPoint* point) {
      model::TVQ record = point->record();
      const bool marked = (record.qualifier & model::QUALITY_OFFLINE) != 0;
      if (marked == !online()) return;
      record.qualifier ^= model::QUALITY_OFFLINE;
      point->Update(record);  // same time: stored, and the listener hears it
    });
  }
  Device::SetOnline();
}

bool ModbusDevice::NextPollBlock(Location* location, Block* block) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Round the locations once, back to the starting one from its first block.
  for (int turn = 0; turn <= kLocationCount; ++turn) {
    const std::vector<Block>& queue = blocks_[poll_location_];
    if (poll_block_ < queue.size()) {
      *location = static_cast<Location>(poll_location_);
      *block = queue[poll_block_++];
      return true;
    }
    poll_location_ = (poll_location_ + 1) % kLocationCount;
    poll_block_ = 0;
  }
  return false;
}

void ModbusDevice::OnBits(Location location, uint32_t start, uint32_t count,
                          std::span<const uint8_t> bits) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  MarkAnswered();
  const base::FileTime now = base::FileTimeNow();
  ForEachPoint(points_[location], [&](ModbusPoint* point) {
    const uint32_t address = point->spec().address;
    if (address < start || address - start >= count) return;
    const uint32_t index = address - start;
    if (index / 8 >= bits.size()) return;
    const int bit = (bits[index / 8] >> (index % 8)) & 1;
    LogLine line;  // "%s %u = %d"
    line.Add(LocationName(location)).Add(" ").Decimal(address).Add(" = ").Decimal(bit);
    logger()->WriteLine(line.view());
    Deliver(point, bit, 0, now);
  });
}

void ModbusDevice::OnRegisters(Location location, uint32_t start, uint32_t count,
                               std::span<const uint16_t> registers) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  MarkAnswered();
  const base::FileTime now = base::FileTimeNow();
  const uint64_t end = std::min<uint64_t>(uint64_t{start} + count, start + registers.size());
  ForEachPoint(points_[location], [&](ModbusPoint* point) {
    const PointSpec& spec = point->spec();
    if (spec.address < start || uint64_t{spec.address} + spec.count > end) return;
    const uint16_t* first = &registers[spec.address - start];
    LogLine line;  // "%s %u = %04Xh"
    line.Add(LocationName(location)).Add(" ").Decimal(spec.address);
    line.Add(" = ").Hex(first[0], 4).Add("h");
    logger()->WriteLine(line.view());
    Deliver(point, DecodeRegisters(spec.type, first), 0, now);
  });
}

void ModbusDevice::OnBlockFailed(Location location, uint32_t start, uint32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const base::FileTime now = base::FileTimeNow();
  ForEachPoint(points_[location], [&](ModbusPoint* point) {
    const PointSpec& spec = point->spec();
    if (spec.address < start || uint64_t{spec.address} + spec.count > uint64_t{start} + count)
      return;
    Deliver(point, point->record().value, model::QUALITY_BAD, now);
  });
}

void ModbusDevice::RebuildBlocks() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  rebuild_timer_.Stop();
  ResetPolling();
  for (int location = 0; location < kLocationCount; ++location) {
    std::vector<Block> spans;
    for (const ModbusPoint* point : points_[location])
      spans.push_back(Block{point->spec().address, point->spec().count});
    blocks_[location] = BuildBlocks(std::move(spans));
  }
  if (port_ != nullptr) port_->Wake();
}

void ModbusDevice::ResetPolling() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  poll_location_ = 0;
  poll_block_ = 0;
}

ModbusRequest* ModbusDevice::FindRequest() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (DeviceLink* link : links())
    if (auto* request = dynamic_cast<ModbusRequest*>(link)) return request;
  return nullptr;
}

void ModbusDevice::RemovePoint(ModbusPoint* point) {
  points_[point->spec().location].erase(point);
  // A point may outlive the loop; its block then stays until the next rebuild.
  if (base::IoMessageLoop::Current() != nullptr) rebuild_timer_.Start(kRebuildDelayMs);
}

void ModbusDevice::Deliver(ModbusPoint* point, double value, uint32_t quality,
                           base::FileTime time) {
  // Read from the device at `time`: that is also when the value was
  // received.
  point->Update(model::TVQ{value, quality, time, time});
}

}  // namespace devices::modbus
