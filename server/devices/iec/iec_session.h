// The protocol session of one connection of an IEC link (iec_link_device.h).
// It owns the connection's link layer and serves it as its IecLinkUser:
// checks and adds the optional CRC trailer, drives the layer's timer, keeps
// the pool of ASDU buffers, and turns decoded ASDUs into point values,
// command answers, clock and interrogation events.
//
// The session timer is armed for the layer's next due time (NextTimerMs),
// computed again at the end of every pass in which a frame came or went or
// the timer fired; an idle link sleeps until its t3 test. When a frame or a
// timer pass opens the channel or the window (CanSend turns true), the
// states are woken to send what waits.
//
// The frames of one pass (a window's worth of an interrogation answer, say)
// are held and leave in one write at the end of the pass, in their order,
// before the timer is armed; each is logged when it is made. A frame made
// outside a pass goes at once. The states woken in a pass (an
// acknowledgement opened the window) do their work at its end, before the
// write: the frames that answer an acknowledgement leave in the pass that
// read it.
//
// Abuse: an IEC 104 stream is not resynchronised: octets that cannot begin
// an APCI close the connection (logged by the parser), and so does a frame
// not completed within t1. An FT1.2 stream (a line that carries noise) is:
// octets that begin no frame are skipped, a frame whose line falls silent
// within it is dropped (Ft12Link::FrameGapMs: some of the line's character
// times; never over a stream that loses nothing, TCP), and the line stays.
// Reading is bounded per connection and pass
// (kReadLimit octets; the rest waits for the next pass), so one peer cannot
// hold the loop. A peer that keeps asking and does not acknowledge the
// answers ends its connection once kMaxQueuedAsdus of them wait.
//
// The stations behind the link are reached through their states on this
// connection (IecStationState, one per station), made by the stations
// themselves; the common address of an ASDU selects the state.
//
// Roles: commands (45, 112), interrogations and clock synchronisations with
// the activation or deactivation cause, and reads, are the upstream
// master's and are honoured only when the link is a controlled station
// (COLLECT_DATA 0); a controlling station answers them with P/N and the
// cause "unknown cause of transmission" (109). A request of the upstream
// master names its station by the station's own common address (or the
// broadcast one): common address 0 names none (110), even where a lone
// station takes the answers of address 0. A clock synchronisation to a
// time that does not exist (month 15, say) is refused with a negative
// confirmation (P/N with 7). What the link layer refuses never reaches the
// session (iec_link_layer.h).
//
// A general interrogation or clock synchronisation to the broadcast common
// address (all ones: 65535, or 255 with one-octet addresses) reaches every
// station of the link; each confirms and answers with its own address.
// A reset process acts on the station of its address only, on every
// station for the broadcast address (one confirmation, as it came), and is
// refused with P/N and 46 for an address no station of the link has,
// nothing dropped.
//
// A controlled station's changes are kept by its stations for all the
// link's connections (iec_change_buffer.h): the session tells the states
// when the data transfer starts or stops and when the master has had an
// ASDU of changes; a connection that ends leaves what was not acknowledged
// where it is.
//
// Failures: an exception from the link layer or the coder ends the
// connection (the link reconnects); a CRC failure only drops the frame; an
// ASDU for a common address without a station is logged and dropped, or
// answered with 110 when it asks an answer.
//
// Ownership: the link owns the session; the session owns its link layer,
// its buffers and (through DeviceLink) its states, deleted with it.
//
// Thread contract: "Main" only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "server/devices/iec/iec_link_device.h"
#include "server/devices/iec/iec_link_layer.h"
#include "server/devices/transport_device.h"

namespace devices::iec {

// A station's state on one connection. The session hands it what concerns
// the station after logging and after putting the station's configured
// common address into the header. DeviceState derives from it.
class IecStationState : public DeviceLink {
 public:
  IecStationState(IecStation* station, IecSession* session);

  IecStation* station() const { return station_; }
  IecSession* iec_session() const { return iec_session_; }

  // A command from the upstream master (cause 6) to this controlled
  // station: the cause of the reply (7, 0 for a select, or a negative one).
  virtual uint8_t OnSlaveWrite(const AsduHeader& header, const InfoObject& object,
                               bool select) = 0;
  // Its deactivation (cause 8): the cause of the reply (9).
  virtual uint8_t OnSlaveWriteCancel(const AsduHeader& header, const InfoObject& object) = 0;
  // The station's answer to one of the system's own commands (any other
  // cause, P/N included).
  virtual void OnMasterWriteAnswer(const AsduHeader& header, const InfoObject& object,
                                   bool select) = 0;
  // The station's answer to the system's clock synchronisation (cause 7,
  // with or without P/N).
  virtual void OnClockAnswer(const AsduHeader& header) = 0;
  // The upstream master interrogates `group` (0..16): start answering; the
  // reply cause (7). While an answer runs, a negative confirmation (P/N
  // with 7) and the running answer goes on.
  virtual uint8_t OnSlaveInterrogation(uint8_t group) = 0;
  // Its deactivation (cause 8): the answer of `group` stops; the reply
  // cause (9, with P/N when no answer of the group runs).
  virtual uint8_t OnSlaveInterrogationStop(uint8_t group) = 0;
  // The upstream master reads `ioa`: 0 once its current value is sent
  // (cause 5), else the cause of the refusal (P/N with 47 for an address
  // that is not mapped).
  virtual uint8_t OnSlaveRead(uint32_t ioa) = 0;
  // The station's confirmation (cause 7) or termination (10) of the
  // system's interrogation of `group`, with or without P/N.
  virtual void OnInterrogationAnswer(const AsduHeader& header, uint8_t group) = 0;
  // The upstream master reset this station's process: no change of the
  // station kept so far goes to it (nor to a later connection), and an
  // interrogation answer in progress sends nothing more. Other stations
  // keep theirs.
  virtual void ClearQueues() = 0;
  // The reset's confirmation is queued: the interrogation it cut is over
  // now, its termination right behind the confirmation, so that an
  // interrogation sent after the reset is taken however close it follows.
  virtual void OnResetConfirmed() {}
  // The data transfer of the connection started (STARTDT) or stopped
  // (STOPDT); also told to a state made while it runs.
  virtual void OnDataTransfer(bool /*started*/) {}
  // The master has had the changes of `type` up to `mark` (the mark of
  // the ASDU that carried them).
  virtual void OnChangesDelivered(uint8_t /*type*/, uint64_t /*mark*/) {}
  // The connection leaves service: the state reads no more of its
  // station's changes and holds none of them back.
  virtual void LeaveService() {}
  // The channel or the send window has opened: send what waits.
  virtual void Wake() {}
  // The session's pass ends: work woken during the pass is done now, so
  // that its frames leave in the pass's one write.
  virtual void OnSessionPassEnd() {}

 private:
  IecStation* station_;
  IecSession* iec_session_;
};

class IecSession : public TransportSession, public IecLinkUser, private base::PassEndHandler {
 public:
  // Octets read and decoded per connection and loop pass.
  static constexpr uint32_t kReadLimit = 8 * 1024;
  // ASDUs waiting to go or to be acknowledged, past which the peer is not
  // taking its answers.
  static constexpr size_t kMaxQueuedAsdus = 512;

  // Binds the transport with the protocol's frame parser, takes the link
  // layer the link's settings select, makes the states of the configured
  // stations (unless ANONYMOUS) and starts the session timer.
  IecSession(IecLink* link, std::unique_ptr<base::Transport> transport);
  // Deletes the states, stops the timer, deletes the link layer, then frees
  // the buffers.
  ~IecSession() override;

  IecLink* link() const { return link_; }
  IecLinkLayer* link_layer() const { return link_layer_.get(); }

  // Address 0 with exactly one state: that state; otherwise the state of
  // the station configured with that common address; else null.
  IecStationState* FindState(uint32_t common_address) const;
  // FindState, else the state made for the link's station of that address
  // (null when the link has none).
  IecStationState* GetState(uint32_t common_address);
  std::vector<IecStationState*> states() const;

  // Log lines of a station: to its state's logger when the address finds
  // one, else "[dev:%u] " and the text to the session's.
  void Log(uint32_t device_address, std::string_view text) override;

  // IecLinkUser.
  void OnMonitorValue(const AsduHeader& header, const InfoObject& object) override;
  uint8_t OnWrite(const AsduHeader& header, const InfoObject& object, bool select) override;
  uint8_t OnInterrogation(const AsduHeader& header, uint8_t group) override;
  uint8_t OnClockSync(const AsduHeader& header, const TimeTag& time) override;
  uint8_t OnRead(const AsduHeader& header, uint32_t ioa) override;
  uint8_t OnResetProcess(const AsduHeader& header) override;
  void OnResetProcessConfirmed(const AsduHeader& header) override;
  void OnChannelOpened() override;
  void OnLinkAddress(uint32_t link_address) override;
  void OnDelivered(const AsduBuffer& buffer) override;
  void SendFrame(const uint8_t* data, uint32_t size) override;
  // The stream holds part of a frame.
  bool ReceivingFrame() const override;
  AsduBuffer* AllocAsdu() override;
  void FreeAsdu(AsduBuffer* buffer) override;

  // The data transfer has never started on the connection and the peer has
  // sent no ASDU (a port check, a probe, a standby that never takes over):
  // a master that has started it is served, even while it only listens.
  bool IsIdle() const override;

  size_t free_buffer_count() const { return free_buffers_.size(); }
  // The session timer is armed (for tests: an idle link's is, for t3).
  bool timer_running() const { return timer_.IsRunning(); }
  uint32_t timer_period() const { return timer_.period(); }
  // Computes the timer's next due time at the end of this pass.
  void RequestArm();
  // The FT1.2 link address the link's stations select, set anew (a change
  // restarts the polling at the new address).
  void ChooseLinkAddress();

 protected:
  void OnFrame(const uint8_t* data, uint32_t size) override;
  void OnShut() override;

 private:
  void OnTimer();
  void OnPassEnd() override;
  void ArmTimer();
  void ApplyLinkAddress();
  // Runs one call into the link layer; wakes the states when it opened the
  // channel or the window.
  template <typename Call>
  void IntoLayer(Call&& call);
  // GetState, logging "unknown device address %d" when there is none.
  IecStationState* StateOrLog(uint32_t common_address);
  // StateOrLog for the header's common address; for a request of the
  // upstream master (activation, deactivation, read) address 0 names no
  // station.
  IecStationState* StateFor(const AsduHeader& header);
  // `answer` (state -> cause) for the state of the header's common address;
  // for an activation to the broadcast address, for the state of every
  // station of the link, each cause going out through `reply` (common
  // address, cause) with the station's own address. The cause of the reply
  // to the request itself: "unknown common address" when no station has
  // it, 0 after a broadcast.
  template <typename Answer, typename Reply>
  uint8_t ToStations(const AsduHeader& header, Answer&& answer, Reply&& reply);
  // The states a reset process of the header's common address acts on
  // (every station's for the broadcast address).
  std::vector<IecStationState*> ResetStates(const AsduHeader& header);
  // A clock synchronisation or interrogation of the state's station: the
  // cause of the reply.
  uint8_t ClockSync(IecStationState* state, const AsduHeader& header, const TimeTag& time);
  uint8_t Interrogation(IecStationState* state, const AsduHeader& header, uint8_t group);
  // Logs, then ends the session through the link.
  void Fail(const char* what, const char* text);

  IecLink* link_;
  base::WeakPtr<IecLink> link_alive_;
  std::unique_ptr<IecLinkLayer> link_layer_;
  std::vector<std::unique_ptr<AsduBuffer>> free_buffers_;
  base::MethodTimer<IecSession> timer_{this, &IecSession::OnTimer};
  bool closed_ = false;
  bool link_address_changed_ = false;
  // OnPassEnd runs the states' work: their frames are held for its write.
  bool ending_pass_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::iec
