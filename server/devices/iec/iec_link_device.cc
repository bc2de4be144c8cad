/*
 * Turns a link record into checked settings and builds from them what a connection needs: a
 * transport, a session and the link layer of the chosen protocol. Initialize disconnects, replaces
 * settings and record, then connects, so the Create methods work from the new values. Stations sit
 * in a map keyed by common address. On an FT1.2 link a change to that map makes the current
 * sessions choose their link address again, from the same map. The map and the session list hold
 * plain pointers, so an entry has to be removed before its object goes.
 */
#include "server/devices/iec/iec_link_device.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/base/net/transport_address.h"
#include "server/devices/iec/ft12.h"
#include "server/devices/iec/ft12_frame_parser.h"
#include "server/devices/iec/iec104.h"
#include "server/devices/iec/iec104_frame_parser.h"
#include "server/devices/iec/iec_session.h"

namespace devices::iec {

namespace {

constexpr uint8_t kUnsetByte = 0xFF;
constexpr uint16_t kUnsetWord = 0xFFFF;

bool IsSet(uint8_t value) { return value != kUnsetByte; }

// A 16-bit seconds field: not set gives the default, 0 stays 0.
int Seconds(uint16_t value, int fallback) { return value == kUnsetWord ? fallback : value; }

// A byte field where 0 also selects the default.
int Positive(uint8_t value, int fallback) {
  return (!IsSet(value) || value == 0) ? fallback : value;
}

}  // namespace

IecLinkSettings IecLinkSettings::FromRecord(const model::IecLinkRecord& record) {
  IecLinkSettings settings;
  settings.ft12 = record.protocol == 1;
  settings.mode = IsSet(record.mode) ? record.mode : 0;
  // Tested without IsSet, so a value of 255 counts as nonzero and makes the link a controlling
  // station, like the struct's default.
  settings.master = record.collect_data != 0;
  settings.anonymous = IsSet(record.anonymous) && record.anonymous != 0;
  settings.crc = IsSet(record.crc_protection) && record.crc_protection != 0;
  settings.k = Positive(record.max_send, 3);
  settings.w = Positive(record.max_recv, 3);
  settings.t1 = Seconds(record.send_timeout, 15);
  settings.t2 = Seconds(record.receive_timeout, 10);
  settings.t3 = Seconds(record.idle_timeout, 30);
  // The unsigned factor keeps the product in 32 bits: the largest set value, 65534 s, gives
  // 65,534,000 ms. A field of 0 gives 0 ms, not the default.
  settings.connect_timeout_ms = Seconds(record.t0, 30) * 1000u;
  settings.confirmation_timeout_ms = Seconds(record.con_timeo, 5) * 1000u;
  settings.interrogation_timeout_ms = Seconds(record.term_timeo, 20) * 1000u;
  // The protocol's own sizes go in first because the next three lines use them as fallbacks: a
  // length of 0 or 255 keeps the size set here, any other value replaces it.
  settings.sizes = settings.ft12 ? FieldSizes{2, 1, 1} : FieldSizes{3, 2, 2};
  settings.sizes.ca = static_cast<uint8_t>(Positive(record.len_dev, settings.sizes.ca));
  settings.sizes.cot = static_cast<uint8_t>(Positive(record.len_cot, settings.sizes.cot));
  settings.sizes.ioa = static_cast<uint8_t>(Positive(record.len_addr, settings.sizes.ioa));
  if (!settings.sizes.Valid()) throw std::invalid_argument("bad field sizes");
  return settings;
}

IecLink::IecLink(StationFactory factory) : factory_(std::move(factory)) {}

IecLink::~IecLink() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The sessions (and the states they hold) leave service while the link
  // is whole.
  Disconnect();
  iec_sessions_.clear();
  weak_factory_.InvalidateWeakPtrs();
}

void IecLink::Initialize(model::RowRef, const void* record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (record == nullptr) throw std::invalid_argument("No IEC link record");
  const auto& row = *static_cast<const model::IecLinkRecord*>(record);
  logger()->Write("Initialization");
  Disconnect();
  // Settings first: a row with unusable sizes leaves the link disconnected.
  settings_ = IecLinkSettings::FromRecord(row);
  // Stored before Connect because CreateTransport parses the transport text from this copy. If
  // FromRecord throws, the previous record and settings both stay.
  record_ = row;
  set_connect_timeout(settings_.connect_timeout_ms);
  Connect();
}

std::unique_ptr<Device> IecLink::CreateChild(uint8_t kind) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (kind != model::TABLE_IEC_DEV || !factory_) return nullptr;
  return factory_(this);
}

void IecLink::AddStation(IecStation* station) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  stations_[station->common_address()] = station;
  if (settings_.ft12)
    for (IecSession* session : iec_sessions_) session->ChooseLinkAddress();
}

void IecLink::RemoveStation(IecStation* station) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Searches by pointer, not by address: a station whose address has changed since it was added is
  // still found, and one already replaced under its address does not take its successor out.
  std::erase_if(stations_, [station](const auto& entry) { return entry.second == station; });
  if (settings_.ft12)
    for (IecSession* session : iec_sessions_) session->ChooseLinkAddress();
}

uint8_t IecLink::ChooseLinkAddress(std::string* problem) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<uint16_t> addresses;
  // Map order makes this list ascend by common address. Duplicates and the 0xFFFF default are
  // passed on as they are.
  for (const auto& [address, station] : stations_) addresses.push_back(station->link_address());
  return Ft12Link::ChooseLinkAddress(addresses, problem);
}

IecStation* IecLink::FindStation(uint32_t common_address) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without this check the cast below would cut off the high bits, and 0x10005 would find station
  // 5.
  if (common_address > 0xFFFF) return nullptr;
  auto found = stations_.find(static_cast<uint16_t>(common_address));
  return found == stations_.end() ? nullptr : found->second;
}

bool IecLink::CommonAddressFits(uint32_t common_address) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // With a one-byte field 255 still fits and 300 does not; with two bytes both do.
  const uint32_t largest = settings_.sizes.ca == 1 ? 0xFFu : 0xFFFFu;
  return common_address != 0 && common_address <= largest;
}

std::unique_ptr<IecLinkLayer> IecLink::CreateLinkLayer(IecLinkUser* user) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<IecLinkLayer> layer;
  if (settings_.ft12) {
    auto ft12 = std::make_unique<Ft12Link>(user);
    std::string problem;
    ft12->set_link_address(ChooseLinkAddress(&problem));
    // A problem is only logged; the layer is still built, with the address that was returned.
    if (!problem.empty()) logger()->Write(problem.c_str());
    layer = std::move(ft12);
  } else {
    auto iec104 = std::make_unique<Iec104>(user);
    iec104->set_k(settings_.k);
    iec104->set_w(settings_.w);
    iec104->set_t1(settings_.t1);
    iec104->set_t2(settings_.t2);
    iec104->set_t3(settings_.t3);
    layer = std::move(iec104);
  }
  layer->set_master(settings_.master);
  // The layer counts in seconds. Nothing is lost in the division, since the value was made from
  // whole seconds: 5 became 5000 and is 5 again here.
  layer->set_link_timeout(static_cast<int>(settings_.confirmation_timeout_ms / 1000));
  layer->set_sizes(settings_.sizes);
  return layer;
}

std::unique_ptr<base::Transport> IecLink::CreateTransport() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<base::Transport> transport =
      base::TransportAddress::Parse(record_.transport.Get()).CreateTransport();
  if (!transport) throw std::runtime_error("Can't create connecting transport");
  return transport;
}

std::unique_ptr<TransportSession> IecLink::CreateSession(
    std::unique_ptr<base::Transport> transport) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::make_unique<IecSession>(this, std::move(transport));
}

void IecLink::AddSession(IecSession* session) { iec_sessions_.push_back(session); }

// A session that is no longer listed, as after the destructor's clear, is simply not found.
void IecLink::RemoveSession(IecSession* session) { std::erase(iec_sessions_, session); }

}  // namespace devices::iec
