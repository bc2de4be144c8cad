/*
 * Stores a device's point and property values and passes new ones on to the references registered
 * under the same key. Link changes drive the online state: ChangeOnline sets flag and time, then
 * SetOnline updates the point references, the Online property and last the owner node. Writes
 * travel the other way, from a PointRef through IoCtrl. Listeners may drop references while they
 * are being told, so loops that call them work on copies or look entries up again.
 */
#include "server/devices/device.h"

#include <stdexcept>

#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "server/devices/device_node.h"
#include "server/devices/keyed_sets.h"
#include "server/devices/transport_device.h"

namespace devices {
namespace {

// What "%u" reads of a text: blanks, then at least one digit, as many as
// follow. False for no digit or a number past 32 bits.
bool ReadAddress(std::string_view text, uint32_t* address) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // 64 bits leave room for the step before the check: at most 4294967295 * 10 + 9. So "4294967295"
  // is read, and "4294967296" is refused at its last digit.
  uint64_t number = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > UINT32_MAX) return false;
  }
  // Text after the digits is ignored: " 12ab" gives 12, while "ab" and an empty text fail here.
  if (digits == 0) return false;
  *address = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

DeviceRef::~DeviceRef() = default;

// Unregister is virtual, so it has to run here: once ~DeviceRef is reached, the override of this
// class can no longer be called. A null device means that CloseAll has already taken the reference
// out of the map.
PointRef::~PointRef() {
  if (device() != nullptr) Unregister();
}

void PointRef::Unregister() { Device::Unregister(device()->point_refs_, this); }

RequestResult PointRef::Write(model::ItemSubscriptionSet* requester, uint32_t code,
                              const uint8_t* data, uint32_t size) {
  if (device() == nullptr) throw base::STATUS_DEVICE_ERROR;
  // The address goes out as decimal text because IoCtrl takes an item path; ParseItemPath reads
  // the same form.
  return device()->IoCtrl(requester, base::StringPrintf("%u", address()), code, data, size);
}

PropertyRef::~PropertyRef() {
  if (device() != nullptr) Unregister();
}

void PropertyRef::Unregister() { Device::Unregister(device()->property_refs_, this); }

Device::Device() : logger_(base::NullLogger::Instance()), online_time_(base::FileTimeNow()) {
  // Enabled gets no entry, so FindProperty gives null for it until somebody sets it. The others
  // share online_time_ as their first time stamp.
  for (uint32_t id = 0; id < kPropertyCount; ++id) {
    if (id == kPropertyEnabled) continue;
    properties_[id] = DeviceValue{0.0, 0, 0, online_time_};
  }
}

Device::~Device() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Nobody is told of what happens to a device on its way out.
  owner_ = nullptr;
  // References are closed before the links go: removing the last link runs ChangeOnline and
  // SetOnline, which would otherwise still deliver values to listeners of a device half torn down.
  CloseAll(point_refs_);
  CloseAll(property_refs_);
  while (!links_.empty()) delete *links_.begin();  // each removes itself
  transmission_map_.reset();
}

void Device::OnTransmitRowChanged(int) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void Device::OnTransmitMapReset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

std::unique_ptr<Device> Device::CreateChild(uint8_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return nullptr;
}

std::unique_ptr<ChannelSource> Device::ParseItemPath(std::string_view path) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  uint32_t address;
  if (!ReadAddress(path, &address)) {
    logger_->Printf("Can't parse item path: %s", std::string(path).c_str());
    return nullptr;
  }
  return CreatePointRef(address);
}

RequestResult Device::IoCtrl(model::ItemSubscriptionSet*, std::string_view, uint32_t,
                             const uint8_t*, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  throw base::kResultInvalidArg;
}

void Device::Execute(std::shared_ptr<DeviceRequest> request) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Checked before IoCtrl, so that no control request is carried out whose completion could not be
  // posted.
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  if (loop == nullptr) throw std::logic_error("device request without a message loop");
  // An exception from IoCtrl passes to the caller; then no result is stored and no completion is
  // posted.
  request->result =
      IoCtrl(nullptr, request->item_path, request->code,
             request->data.empty() ? nullptr : request->data.data(),
             static_cast<uint32_t>(request->data.size()));
  if (!IsDone(request->result)) return;  // the publisher tells how it ends
  // The task holds its own share of the request, which keeps it alive until the completion has run
  // even if the caller lets go of it.
  loop->PostTask([request] {
    if (request->completion) request->completion(*request);
  });
}

void Device::SetOnline() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The addresses are copied first, because a listener told below may drop references and so
  // change the map.
  std::vector<uint32_t> addresses;
  for (const auto& [address, refs] : point_refs_) addresses.push_back(address);
  for (uint32_t address : addresses) {
    ForEachStillIn(point_refs_, address, [this](DeviceRef* ref) {
      model::TVQ record = ref->record();
      const bool marked = (record.qualifier & model::QUALITY_OFFLINE) != 0;
      // Skips a reference whose bit is already right, for instance a clear bit while online. What
      // is left has the wrong bit, so the XOR below corrects it in both directions.
      if (marked == !online_) return;
      record.qualifier ^= model::QUALITY_OFFLINE;
      ref->Update(record);  // same time: stored, and the listener hears it
    });
  }
  // Carries the time of the change, not the present one, so a repeated SetOnline in the same state
  // is dropped by SetProperty as equal.
  SetProperty(kPropertyOnline, DeviceValue{online_ ? 1.0 : 0.0, 0, 0, online_time_});
  if (owner_ != nullptr) owner_->OnStateChanged();
}

void Device::SetPointValue(uint32_t address, const DeviceValue& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Stored before delivery and also when nobody refers to the address, so that a reference made
  // later, or by a listener during delivery, starts with this value.
  points_[address] = value;
  Deliver(point_refs_, address, value);
}

void Device::SetProperty(uint32_t id, const DeviceValue& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DeviceValue& stored = properties_[id];
  // The time counts too: the same value with a new time is stored and delivered.
  if (stored.time == value.time && model::SameValue(stored.value, value.value) &&
      stored.quality == value.quality)
    return;
  stored = value;
  Deliver(property_refs_, id, value);
}

void Device::AddToProperty(uint32_t id, double delta) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = properties_.find(id);
  const double value =
      it == properties_.end() || model::IsNoValue(it->second.value) ? delta
                                                                     : it->second.value + delta;
  // Goes through SetProperty so that references hear the new sum: a stored 40 and a delta of 2
  // give 42, and a property without value becomes 2.
  SetProperty(id, DeviceValue{value, 0, 0, base::FileTimeNow()});
}

void Device::AddLink(DeviceLink* link) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  links_.insert(link);
  // Only the first link changes the state; with a second one ChangeOnline finds the device online
  // already and returns.
  ChangeOnline(!links_.empty());
}

void Device::RemoveLink(DeviceLink* link) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  links_.erase(link);
  ChangeOnline(!links_.empty());
}

std::unique_ptr<PropertyRef> Device::CreatePropertyRef(uint32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<PropertyRef> ref(new PropertyRef(this, id));
  const DeviceValue* value = FindProperty(id);
  // An id without a stored record, such as Enabled, starts with the default record, which holds no
  // value.
  ref->Update(value ? value->ToTvq() : DeviceValue{}.ToTvq());
  property_refs_[id].insert(ref.get());
  return ref;
}

std::unique_ptr<PointRef> Device::CreatePointRef(uint32_t address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<PointRef> ref(new PointRef(this, address));
  model::TVQ record = DeviceValue{}.ToTvq();
  if (const DeviceValue* value = FindPoint(address)) record = value->ToTvq();
  // The offline bit follows the device's present state, not the stored point, which may have been
  // set under another state.
  if (online_)
    record.qualifier &= ~model::QUALITY_OFFLINE;
  else
    record.qualifier |= model::QUALITY_OFFLINE;
  ref->Update(record);
  // The map holds a bare pointer and the caller owns the reference; the reference's destructor
  // takes the pointer out again.
  point_refs_[address].insert(ref.get());
  return ref;
}

const DeviceValue* Device::FindPoint(uint32_t address) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = points_.find(address);
  // Points into the map: the address stays good while other points are added, but the record
  // behind it changes with the next SetPointValue.
  return it == points_.end() ? nullptr : &it->second;
}

const DeviceValue* Device::FindProperty(uint32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = properties_.find(id);
  return it == properties_.end() ? nullptr : &it->second;
}

void Device::set_logger(base::LogTarget* logger) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_ = logger != nullptr ? logger : base::NullLogger::Instance();
}

void Device::SetTransmissionMap(std::unique_ptr<TransmissionMap> map) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A former map is destroyed here, and its listener list with it, so the device needs to register
  // with the new one only. Null just removes the map.
  transmission_map_ = std::move(map);
  if (transmission_map_) transmission_map_->AddListener(this);
}

void TransmissionMap::NotifyRowChanged(int row_index) {
  // Walks a copy, so OnTransmitRowChanged may add or remove listeners. A device removed meanwhile
  // still gets its call and must live until the loop ends.
  for (Device* device : std::vector<Device*>(listeners_.begin(), listeners_.end()))
    device->OnTransmitRowChanged(row_index);
}

void TransmissionMap::NotifyReset() {
  for (Device* device : std::vector<Device*>(listeners_.begin(), listeners_.end()))
    device->OnTransmitMapReset();
}

void Device::ChangeOnline(bool online) {
  if (online == online_) return;
  // Flag and time are both set before SetOnline, which reads them for the references and the
  // property.
  online_ = online;
  online_time_ = base::FileTimeNow();
  SetOnline();
}

void Device::Deliver(RefMap& refs, uint32_t key, const DeviceValue& value) {
  const model::TVQ record = value.ToTvq();
  // The cell keeps the record unless it is older than its own; its listener
  // hears it either way.
  ForEachStillIn(refs, key, [&record](DeviceRef* ref) { ref->Update(record); });
}

void Device::Unregister(RefMap& refs, DeviceRef* ref) { EraseFrom(refs, ref->key(), ref); }

void Device::CloseAll(RefMap& refs) {
  // One at a time: a listener told OnClosed may delete its reference, or
  // others, which then leave the map on their own.
  while (!refs.empty()) {
    DeviceRef* ref = TakeAny(refs);
    // Detached before the notice: if the listener deletes the reference, its destructor sees no
    // device and leaves the map alone. The reference must not be touched after NotifyClosed.
    ref->device_ = nullptr;
    ref->NotifyClosed();
  }
}

}  // namespace devices
