// The base of the two IEC 60870-5 link layers (IEC 104 and FT1.2): the
// station role, the link timeout, the sizes of the address fields and the
// queue of ASDUs waiting to go out. It is where received ASDUs are decoded
// (asdu.h) and handed to the link's user, the protocol session, and where
// the ASDUs the system sends are built.
//
// What breaks an ASDU's content never ends the connection (only the link
// layers' framing, sequence numbers and time-outs do): nothing of such an
// ASDU reaches the user; it is logged and, when its sender waits for an
// answer, sent back as it came with P/N and the cause of what was wrong.
// A sender waits for an answer to an activation or deactivation, and to
// anything of the control direction sent to a controlled station. The
// causes: 44 for a count or length the type does not have (SQ in an
// interrogation included) and for a type the system does not know (the
// latter answered only for an activation or deactivation, else ignored);
// 45 for a cause the type does not take (a controlled station takes
// commands, interrogations, clock synchronisations and reset process only
// as activation or deactivation, a read only with "request"; no station
// takes monitoring data as activation or deactivation); 47 for an object
// address or qualifier not taken (a command to IOA 0, an interrogation or
// clock synchronisation to another IOA than 0, an interrogation qualifier
// outside 20..36, a reset process qualifier other than 1). The user's
// answers (the causes it returns) go back the same way, as mirrors of the
// octets received. The user's defaults refuse what it does not override
// with P/N and 44. A request of a type the system does not know is
// answered with 44 also as a test (T set), the bit mirrored.
//
// A reset process is taken only by a controlled station (a controlling one
// answers P/N with cause 45). It acts on the station of its common address,
// or on every station of the link for the broadcast address: the user
// resets them and answers; on a positive answer the data of those stations
// not yet sent is dropped (changes and interrogation answers; those sent and
// not yet confirmed stay, and the sequence state too), while the answers to
// what the peer sent before (confirmations, positive or negative, and
// terminations) stay, in their order, ahead of the reset's confirmation.
// Right behind the confirmation the user ends what the reset cut short
// (OnResetProcessConfirmed). Nothing is dropped for a negative answer (P/N
// with 46: no station has the address).
//
// Thread contract: the owning session's thread only. ASDU buffers come from
// and go back to the user (AllocAsdu/FreeAsdu); a buffer in the send queue
// belongs to the queue until the derived layer takes it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "common/base/sequence_checker.h"
#include "server/devices/iec/asdu.h"

namespace devices::iec {

struct AsduBuffer {
  static constexpr uint32_t kCapacity = 270;

  uint32_t capacity = kCapacity;
  uint32_t length = 0;
  uint32_t position = 0;
  uint8_t data[kCapacity] = {};
  int64_t time = 0;  // when sent or received (IEC 104: monotonic milliseconds)
  uint16_t send_number = 0;     // N(S)
  uint16_t receive_number = 0;  // N(R)
  int repeat_count = 0;
  // The mark of the spontaneous changes it carries (iec_change_buffer.h);
  // 0 for an ASDU of anything else.
  uint64_t change_mark = 0;
};

// What a link layer needs of its user. The causes returned are those of the
// mirrored reply; 0 sends none.
class IecLinkUser {
 public:
  virtual ~IecLinkUser();

  virtual void OnMonitorValue(const AsduHeader& header, const InfoObject& object);
  virtual uint8_t OnWrite(const AsduHeader& header, const InfoObject& object, bool select);
  virtual uint8_t OnInterrogation(const AsduHeader& header, uint8_t group);
  virtual uint8_t OnCounterInterrogation(const AsduHeader& header, uint8_t qualifier);
  virtual uint8_t OnClockSync(const AsduHeader& header, const TimeTag& time);
  // A read (102, cause 5) of `ioa`: 0 once the object is sent (cause 5),
  // else the cause of the mirrored refusal.
  virtual uint8_t OnRead(const AsduHeader& header, uint32_t ioa);
  // A reset process from the peer to the header's common address (see the
  // file comment): the cause of the reply; the default confirms (7).
  virtual uint8_t OnResetProcess(const AsduHeader& header);
  // The positive confirmation of that reset is queued: what the reset cut
  // short ends now, behind it and ahead of anything the peer sent after
  // the reset. The default does nothing.
  virtual void OnResetProcessConfirmed(const AsduHeader& header);
  virtual void OnChannelOpened();
  virtual void OnLinkAddress(uint32_t link_address);
  // An ASDU carrying changes (its change_mark set) has reached the peer:
  // IEC 104 has had its I-frame acknowledged, FT1.2 has had the response
  // that carried it confirmed by the master's next request (iec104.h,
  // ft12.h).
  virtual void OnDelivered(const AsduBuffer& buffer);
  virtual void SendFrame(const uint8_t* data, uint32_t size) = 0;
  // Part of a frame has arrived and waits for the rest (a line's frame gap
  // ends it). The default: never.
  virtual bool ReceivingFrame() const;
  virtual AsduBuffer* AllocAsdu() = 0;
  virtual void FreeAsdu(AsduBuffer* buffer) = 0;
  // The text is logged as it stands.
  virtual void Log(uint32_t device_address, std::string_view text);
};

class IecLinkLayer {
 public:
  explicit IecLinkLayer(IecLinkUser* user);
  virtual ~IecLinkLayer();
  IecLinkLayer(const IecLinkLayer&) = delete;
  IecLinkLayer& operator=(const IecLinkLayer&) = delete;

  virtual void OnReceive(const uint8_t* data, uint32_t size) = 0;
  virtual void OnTimer();
  // When OnTimer next has work: a reading of the monotonic clock in
  // milliseconds (base::Ticks; one in the past means at once), or none while
  // only a received frame or a queued ASDU can give it some. The base has
  // none.
  virtual std::optional<int64_t> NextTimerMs() const;
  // Clears the channel-open flag and gives every queued buffer back.
  virtual void Reset();
  // The connection leaves service (the session calls it once, before the
  // layer goes, while the user is whole). The base does nothing.
  virtual void OnConnectionEnd() {}
  // ASDUs at the head of the send queue that have gone out and wait for
  // their confirmation (base: none, what goes out leaves the queue).
  virtual size_t UnconfirmedCount() const { return 0; }
  // Gives back the queued data (changes, interrogation answers) of the
  // common address that has not gone out yet, of every address for the
  // broadcast one; answers to the peer's requests, what waits for its
  // confirmation and the sequence state of the link stay.
  void DropUnsent(uint32_t common_address);
  // The common address of an ASDU built or mirrored here.
  uint32_t CommonAddressOf(const AsduBuffer& buffer) const;
  virtual bool CanSend() const = 0;
  virtual void SendPending() = 0;
  // Here only checks that the IOA is 0.
  virtual void OnEndOfInitialization(const AsduHeader& header, uint32_t ioa, uint8_t coi);

  // Decodes one received ASDU and hands it on (see the file comment).
  void DecodeAsdu(const uint8_t* data, uint32_t size);
  // Appends to the send queue (which takes the buffer) and calls SendPending.
  void QueueAsdu(AsduBuffer* buffer);

  // Monitoring objects, each with its own IOA, with the cause given: 20 (or
  // 20 + group) in interrogation answers, 3 for spontaneous changes, which
  // carry the mark their delivery is reported with (OnDelivered).
  void SendMonitorObjects(uint8_t type, uint32_t common_address, const InfoObject* objects,
                          uint8_t count, uint8_t cause = kCauseRequested,
                          uint64_t change_mark = 0);
  // A single command (45) or a float set point (112, never selected).
  void SendCommand(uint8_t type, uint32_t common_address, const InfoObject& object,
                   uint8_t cause, bool select);
  void SendClockSync(uint32_t common_address, const TimeTag& time, uint8_t cause);
  void SendInterrogation(uint32_t common_address, uint8_t group, uint8_t cause);

  int MaxObjects(uint8_t type) const { return iec::MaxObjects(type, sizes_); }

  bool master() const { return master_; }
  void set_master(bool master) { master_ = master; }
  int link_timeout() const { return link_timeout_; }
  void set_link_timeout(int seconds) { link_timeout_ = seconds; }
  const FieldSizes& sizes() const { return sizes_; }
  // Throws std::invalid_argument for sizes out of range.
  void set_sizes(const FieldSizes& sizes);
  bool channel_open() const { return channel_open_; }
  // The peer takes data now (IEC 104: between STARTDT and STOPDT; FT1.2:
  // once the channel is open).
  virtual bool data_transfer() const { return channel_open_; }
  // ASDUs the peer has sent on this connection (good or not).
  uint64_t asdus_received() const { return asdus_received_; }
  void set_channel_open(bool open) { channel_open_ = open; }
  IecLinkUser* user() const { return user_; }
  std::deque<AsduBuffer*>& send_queue() { return send_queue_; }
  const std::deque<AsduBuffer*>& send_queue() const { return send_queue_; }
  // A line of the link's own to the user's log (device address 0).
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same for a line put together by the caller (one per frame, say).
  void LogText(std::string_view text) { user_->Log(0, text); }

 private:
  // Builds one ASDU in a buffer from the user and queues it.
  void Send(const Asdu& asdu);
  void Send(const AsduHeader& header, std::span<const InfoObject> objects,
            uint64_t change_mark = 0);
  // Sends the received octets of an ASDU back with `cause` in place of its
  // cause octet (the originator address stays).
  void Mirror(const uint8_t* data, uint32_t size, uint8_t cause);
  // The sender of the ASDU waits for an answer (see the file comment).
  bool AwaitsAnswer(const AsduHeader& header) const;
  // An ASDU whose content is not taken: logged, and mirrored with P/N and
  // `cause` when its sender waits for an answer.
  void Refuse(const uint8_t* data, uint32_t size, const AsduHeader& header, uint8_t cause,
              const char* why);

  bool master_ = true;
  int link_timeout_ = 5;
  FieldSizes sizes_;
  IecLinkUser* user_;
  std::deque<AsduBuffer*> send_queue_;
  bool channel_open_ = false;
  uint64_t asdus_received_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

// Milliseconds of the monotonic clock: the time base of the link layers'
// timers.
int64_t LinkNowMs();

// Throws the std::runtime_error with which a link layer rejects what it
// received.
[[noreturn]] void FailLink(const char* text);

}  // namespace devices::iec
