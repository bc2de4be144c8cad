#include "server/devices/iec/iec_link_layer.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/base/string_util.h"
#include "common/base/ticks.h"

namespace devices::iec {

namespace {

bool AsksReply(uint8_t cause) {
  return cause == kCauseActivation || cause == kCauseDeactivation;
}

// The types a controlling station sends.
// A station's data: a change or an object of an interrogation answer (no
// answer to a request of the peer has these causes).
bool IsStationData(const AsduBuffer& buffer) {
  if (buffer.length < 3) return false;
  const uint8_t cause = buffer.data[2] & kCauseMask;
  return cause == kCauseSporadic || (cause >= kQoiGeneral && cause <= kQoiLastGroup);
}

bool IsControlType(uint8_t type) {
  switch (type) {
    case C_SC_NA_1:
    case C_IC_NA_1:
    case C_CI_NA_1:
    case C_RD_NA_1:
    case C_CS_NA_1:
    case C_RP_NA_1:
    case P_ME_NC_1:
      return true;
    default:
      return false;
  }
}

}  // namespace

IecLinkUser::~IecLinkUser() = default;
void IecLinkUser::OnMonitorValue(const AsduHeader&, const InfoObject&) {}
// What the user does not take is refused as a type it does not know.
constexpr uint8_t kNotTaken = kCauseNegative | kCauseUnknownType;

uint8_t IecLinkUser::OnWrite(const AsduHeader&, const InfoObject&, bool) { return kNotTaken; }
uint8_t IecLinkUser::OnInterrogation(const AsduHeader&, uint8_t) { return kNotTaken; }
uint8_t IecLinkUser::OnCounterInterrogation(const AsduHeader&, uint8_t) { return kNotTaken; }
uint8_t IecLinkUser::OnClockSync(const AsduHeader&, const TimeTag&) { return kNotTaken; }
uint8_t IecLinkUser::OnRead(const AsduHeader&, uint32_t) { return kNotTaken; }
uint8_t IecLinkUser::OnResetProcess(const AsduHeader&) { return kCauseActivationConfirm; }
void IecLinkUser::OnResetProcessConfirmed(const AsduHeader&) {}
void IecLinkUser::OnChannelOpened() {}
void IecLinkUser::OnLinkAddress(uint32_t) {}
void IecLinkUser::OnDelivered(const AsduBuffer&) {}
bool IecLinkUser::ReceivingFrame() const { return false; }
void IecLinkUser::Log(uint32_t, std::string_view) {}

IecLinkLayer::IecLinkLayer(IecLinkUser* user) : user_(user) {}

IecLinkLayer::~IecLinkLayer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (AsduBuffer* buffer : send_queue_) user_->FreeAsdu(buffer);
}

void IecLinkLayer::OnTimer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

std::optional<int64_t> IecLinkLayer::NextTimerMs() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return std::nullopt;
}

void IecLinkLayer::Reset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  channel_open_ = false;
  while (!send_queue_.empty()) {
    AsduBuffer* buffer = send_queue_.front();
    send_queue_.pop_front();
    user_->FreeAsdu(buffer);
  }
}

void IecLinkLayer::DropUnsent(uint32_t common_address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const bool every = common_address == sizes_.BroadcastAddress();
  const auto unsent = send_queue_.begin() +
                      static_cast<std::ptrdiff_t>(std::min(UnconfirmedCount(), send_queue_.size()));
  const auto kept = std::stable_partition(unsent, send_queue_.end(), [&](AsduBuffer* buffer) {
    return !IsStationData(*buffer) || (!every && CommonAddressOf(*buffer) != common_address);
  });
  for (auto it = kept; it != send_queue_.end(); ++it) user_->FreeAsdu(*it);
  send_queue_.erase(kept, send_queue_.end());
}

uint32_t IecLinkLayer::CommonAddressOf(const AsduBuffer& buffer) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // After the type, the VSQ and the cause.
  const uint32_t at = 2u + sizes_.cot;
  if (buffer.length < at + sizes_.ca) return 0;
  uint32_t address = buffer.data[at];
  if (sizes_.ca == 2) address |= static_cast<uint32_t>(buffer.data[at + 1]) << 8;
  return address;
}

void IecLinkLayer::OnEndOfInitialization(const AsduHeader&, uint32_t ioa, uint8_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (ioa != 0) FailLink("bad address");
}

void IecLinkLayer::set_sizes(const FieldSizes& sizes) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!sizes.Valid()) throw std::invalid_argument("bad field sizes");
  sizes_ = sizes;
}

void IecLinkLayer::DecodeAsdu(const uint8_t* data, uint32_t size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ++asdus_received_;
  Asdu asdu;
  const AsduError error = iec::DecodeAsdu(data, size, sizes_, &asdu);
  const AsduHeader& header = asdu.header;
  if (error == AsduError::kUnknownType) {
    // A request of a type we do not take still gets its answer, so that
    // the peer does not wait for a time-out: the ASDU comes back as it
    // came, with P/N and "unknown type identification" (a test too, its
    // bit mirrored).
    if (AsksReply(header.cause & ~kCauseTest))
      Mirror(data, size, kCauseNegative | kCauseUnknownType);
    return;
  }
  if (error != AsduError::kOk) {
    if (size < AsduHeaderSize(sizes_)) {
      Log("ASDU dropped - %s", AsduErrorText(error));
      return;
    }
    // A count or a length the type does not have: a form of the type the
    // station does not know.
    Refuse(data, size, header, kCauseUnknownType, AsduErrorText(error));
    return;
  }
  // A controlled station takes the control direction only as requests
  // (activation or deactivation; a read with "request"); data is never
  // activated.
  const bool cause_taken = header.type == C_RD_NA_1 ? header.cause == kCauseRequested
                           : IsControlType(header.type) ? master_ || AsksReply(header.cause)
                                                        : !AsksReply(header.cause);
  if (!cause_taken) {
    Refuse(data, size, header, kCauseUnknownCause, "bad cot");
    return;
  }

  const InfoObject& object = asdu.objects.front();
  switch (header.type) {
    case C_SC_NA_1: {
      if (object.ioa == 0) return Refuse(data, size, header, kCauseUnknownIoa, "bad address");
      InfoObject command = object;
      command.quality = object.quality & 0x01;
      const uint8_t reply = user_->OnWrite(header, command, (object.quality & 0x80) != 0);
      if (AsksReply(header.cause) && reply != 0) Mirror(data, size, reply);
      return;
    }
    case M_EI_NA_1:
      OnEndOfInitialization(header, object.ioa, object.quality);
      return;
    case C_IC_NA_1:
    case C_CI_NA_1: {
      // One object (the codec saw to that), so only SQ can be wrong.
      if (header.sequence()) return Refuse(data, size, header, kCauseUnknownType, "bad qual");
      if (object.ioa != 0) return Refuse(data, size, header, kCauseUnknownIoa, "bad address");
      uint8_t reply;
      if (header.type == C_IC_NA_1) {
        // QOI 20 is the general interrogation, 21..36 the groups 1..16;
        // anything else must never pick a group.
        if (object.quality < kQoiGeneral || object.quality > kQoiLastGroup)
          return Refuse(data, size, header, kCauseUnknownIoa, "bad group");
        reply = user_->OnInterrogation(header, object.quality - kQoiGeneral);
      } else {
        reply = user_->OnCounterInterrogation(header, object.quality & 0x3F);
      }
      if (AsksReply(header.cause) && reply != 0) Mirror(data, size, reply);
      return;
    }
    case C_RD_NA_1: {
      // Answered with the object itself; only a refusal is mirrored.
      const uint8_t reply = user_->OnRead(header, object.ioa);
      if (reply != 0) Mirror(data, size, reply);
      return;
    }
    case C_CS_NA_1: {
      // A clock synchronisation cannot be withdrawn.
      if (header.cause == kCauseDeactivation)
        return Refuse(data, size, header, kCauseUnknownCause, "bad cot");
      if (object.ioa != 0) return Refuse(data, size, header, kCauseUnknownIoa, "bad address");
      const uint8_t reply = user_->OnClockSync(header, object.time);
      if (AsksReply(header.cause) && reply != 0) Mirror(data, size, reply);
      return;
    }
    case C_RP_NA_1:
      if (header.cause != kCauseActivation)
        return Refuse(data, size, header, kCauseUnknownCause, "bad cot");
      if (object.ioa != 0) return Refuse(data, size, header, kCauseUnknownIoa, "bad address");
      if (object.quality != 1) return Refuse(data, size, header, kCauseUnknownIoa, "bad QOI");
      // Only a controlled station takes orders from its peer.
      if (master_) {
        Mirror(data, size, kCauseNegative | kCauseUnknownCause);
        return;
      }
      {
        // The user resets the stations it names; the queued data of those
        // goes. The sequence state stays, so the confirmation still goes
        // out in order, behind the answers to what came before it.
        const uint8_t reply = user_->OnResetProcess(header);
        if (reply == kCauseActivationConfirm) DropUnsent(header.common_address);
        Mirror(data, size, reply);
        if (reply == kCauseActivationConfirm) user_->OnResetProcessConfirmed(header);
      }
      return;
    case P_ME_NC_1: {
      if (object.ioa == 0) return Refuse(data, size, header, kCauseUnknownIoa, "bad address");
      const uint8_t reply = user_->OnWrite(header, object, false);
      if (AsksReply(header.cause) && reply != 0) Mirror(data, size, reply);
      return;
    }
    default:
      break;
  }
  // A monitoring type: the codec has already expanded a sequence.
  for (const InfoObject& value : asdu.objects) user_->OnMonitorValue(header, value);
}

void IecLinkLayer::QueueAsdu(AsduBuffer* buffer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  send_queue_.push_back(buffer);
  SendPending();
}

void IecLinkLayer::Send(const Asdu& asdu) { Send(asdu.header, asdu.objects); }

void IecLinkLayer::Send(const AsduHeader& header, std::span<const InfoObject> objects,
                        uint64_t change_mark) {
  AsduBuffer* buffer = user_->AllocAsdu();
  try {
    base::ByteWriter writer = base::ByteWriter::ForWriting(buffer->data, buffer->capacity);
    EncodeAsdu(header, objects, sizes_, &writer);
    buffer->length = writer.size();
    buffer->position = 0;
    buffer->change_mark = change_mark;
  } catch (...) {
    user_->FreeAsdu(buffer);
    throw;
  }
  QueueAsdu(buffer);
}

void IecLinkLayer::Mirror(const uint8_t* data, uint32_t size, uint8_t cause) {
  constexpr uint32_t kCauseOffset = 2;  // after the type and the VSQ
  AsduBuffer* buffer = user_->AllocAsdu();
  if (size > buffer->capacity || size <= kCauseOffset) {
    user_->FreeAsdu(buffer);
    throw std::runtime_error("ASDU cannot be mirrored");
  }
  std::memcpy(buffer->data, data, size);
  // The test bit stays: a test request is answered as a test.
  buffer->data[kCauseOffset] = static_cast<uint8_t>(cause | (data[kCauseOffset] & kCauseTest));
  buffer->length = size;
  buffer->position = 0;
  QueueAsdu(buffer);
}

bool IecLinkLayer::AwaitsAnswer(const AsduHeader& header) const {
  return AsksReply(header.cause) || (!master_ && IsControlType(header.type));
}

void IecLinkLayer::Refuse(const uint8_t* data, uint32_t size, const AsduHeader& header,
                          uint8_t cause, const char* why) {
  const bool answer = AwaitsAnswer(header);
  Log("ASDU refused [type=%u cot=%u ca=%u] - %s%s", header.type, header.cause,
      header.common_address, why, answer ? "" : " (not answered)");
  if (answer) Mirror(data, size, kCauseNegative | cause);
}

void IecLinkLayer::SendMonitorObjects(uint8_t type, uint32_t common_address,
                                      const InfoObject* objects, uint8_t count,
                                      uint8_t cause, uint64_t change_mark) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (count > MaxObjects(type)) throw std::invalid_argument("too many objects for one ASDU");
  Send({type, count, cause, common_address}, std::span<const InfoObject>(objects, count),
       change_mark);
}

void IecLinkLayer::SendCommand(uint8_t type, uint32_t common_address, const InfoObject& object,
                               uint8_t cause, bool select) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InfoObject command;
  command.ioa = object.ioa;
  command.type = type;
  if (type == C_SC_NA_1) {
    const bool on = object.kind == kSinglePoint ? (object.quality & 1) != 0 : object.value != 0;
    command.kind = kSinglePoint;
    command.quality = static_cast<uint8_t>((select ? 0x80 : 0) | (on ? 1 : 0));
  } else if (type == P_ME_NC_1) {
    if (select) throw std::runtime_error("select is not possible");
    command.kind = kFloat;
    command.value = std::bit_cast<uint32_t>(static_cast<float>(ValueAsNumber(object)));
    command.quality = 1;
  } else {
    throw std::invalid_argument("not a command type");
  }
  Send(Asdu{{type, 1, cause, common_address}, {command}});
}

void IecLinkLayer::SendClockSync(uint32_t common_address, const TimeTag& time, uint8_t cause) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InfoObject object;
  object.kind = kNoValue;
  object.type = C_CS_NA_1;
  object.time = time;
  Send(Asdu{{C_CS_NA_1, 1, cause, common_address}, {object}});
}

void IecLinkLayer::SendInterrogation(uint32_t common_address, uint8_t group, uint8_t cause) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InfoObject object;
  object.kind = kNoValue;
  object.type = C_IC_NA_1;
  object.quality = static_cast<uint8_t>(20 + group);
  Send(Asdu{{C_IC_NA_1, 1, cause, common_address}, {object}});
}

void IecLinkLayer::Log(const char* format, ...) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The link's lines are short: formatted here, without an allocation.
  char line[256];
  va_list args;
  va_start(args, format);
  const int size = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (size >= 0 && static_cast<size_t>(size) < sizeof line) {
    user_->Log(0, std::string_view(line, static_cast<size_t>(size)));
    return;
  }
  va_start(args, format);
  std::string text;
  try {
    text = base::StringPrintfV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  user_->Log(0, text);
}

int64_t LinkNowMs() { return base::Ticks::Now().nanoseconds / 1'000'000; }

void FailLink(const char* text) { throw std::runtime_error(text); }

}  // namespace devices::iec
