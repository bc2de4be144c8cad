// The state of one IEC device (iec_device.h) on one connection of its link.
//
// As controlling station it runs the device's polling: general and group interrogations by their periods, clock synchronisation,
// and the requests users send through the device's IoCtrl (interrogation,
// clock, single commands, float set points), each with its time-out and its
// completion back to the requester through this publisher's operations.
// Commands and clock requests time out on the link's confirmation time-out,
// interrogation requests on its interrogation time-out; a negative
// confirmation ends a request with the status of its cause.
//
// As controlled station (the system serving an upstream master) it answers
// interrogations from the device's transmission map (causes 20, or 20 + the
// group; one at a time: another while one runs gets a negative
// confirmation; a deactivation stops the running answer, and is refused
// with P/N when none runs; a reset process ends it at once, its termination
// right behind the reset's confirmation), reads of a mapped address with its current
// value (cause 5), sends the map's changes spontaneously (cause 3), and
// passes the master's commands to the mapped items, mirroring each back
// once the item's operation has ended; a command to a tag without a control
// item is refused at once with a negative confirmation (P/N, cause 7).
//
// Changes are kept by the device for all connections of the link
// (iec_change_buffer.h); the state reads them there while its connection is
// in data transfer, in order, each with its own time tag, however full the
// send window is, and reports what the master acknowledged. When the data
// transfer starts, the changes kept before it go out first: before anything
// newer, and before the answer to an interrogation that came with the
// STARTDT.
//
// The timer is armed for the next due event (a request's or the clock's or
// the interrogation's time-out, the next clock synchronisation or
// interrogation by period) and woken when work appears: a change, an
// interrogation to answer, a finished write, an answer of the station, or
// (from the session) an open channel or window. Work that waits for the
// window does not keep the timer running.
//
// Failures: a clock or interrogation of our own that is never answered, or
// any std::exception of a timer pass, logs "Device error - %s" and ends the
// connection (the link reconnects). An unanswered command only completes
// with STATUS_COMMAND_TIMEOUT. Requests refused at once throw
// STATUS_COMMAND_BUSY or std::runtime_error.
//
// Ownership: the session owns the state (through DeviceLink) and deletes it
// with the connection; operations still open are then aborted and the
// writes still waiting at items withdrawn.
//
// Thread contract: "Main" only.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/base/ticks.h"
#include "common/model/item_publisher.h"
#include "server/devices/channel_source.h"
#include "server/devices/iec/iec_change_buffer.h"
#include "server/devices/iec/iec_session.h"

namespace devices::iec {

class IecDevice;

class DeviceState : public IecStationState,
                    public model::ItemSubscriptionSet,
                    public model::ItemPublisher {
 public:
  static constexpr int kGroupCount = 16;

  // Who runs OnTimerPass: the state's own timer, or the caller (a test).
  enum class Pacing { kOwnTimer, kCaller };
  DeviceState(IecDevice* device, IecSession* session, Pacing pacing = Pacing::kOwnTimer);
  ~DeviceState() override;

  // A general interrogation for a user. STATUS_COMMAND_BUSY while one runs.
  RequestResult InterrogationRequest(model::ItemSubscriptionSet* requester);
  // A clock synchronisation for a user. STATUS_COMMAND_BUSY while one waits.
  RequestResult ClockRequest(model::ItemSubscriptionSet* requester);
  // A single command (45) or float set point (112). Throws
  // std::runtime_error("object is executing another request") while a
  // command for the same address waits.
  RequestResult CommandRequest(model::ItemSubscriptionSet* requester, uint8_t type,
                               const InfoObject& object, bool select);

  // The map's rows were read anew: a running answer ends (its termination
  // goes out on the next pass).
  void StopAnswering() {
    answering_ = false;
    Wake();
  }

  // One pass of the timer (see the file comment). Public for tests.
  void OnTimerPass();

  // IecStationState.
  uint8_t OnSlaveWrite(const AsduHeader& header, const InfoObject& object, bool select) override;
  uint8_t OnSlaveWriteCancel(const AsduHeader& header, const InfoObject& object) override;
  void OnMasterWriteAnswer(const AsduHeader& header, const InfoObject& object,
                           bool select) override;
  void OnClockAnswer(const AsduHeader& header) override;
  uint8_t OnSlaveInterrogation(uint8_t group) override;
  uint8_t OnSlaveInterrogationStop(uint8_t group) override;
  uint8_t OnSlaveRead(uint32_t ioa) override;
  void OnInterrogationAnswer(const AsduHeader& header, uint8_t group) override;
  void ClearQueues() override;
  void OnResetConfirmed() override;
  void OnDataTransfer(bool started) override;
  void OnChangesDelivered(uint8_t type, uint64_t mark) override;
  void LeaveService() override;
  // Runs a pass soon (not when tests drive the passes themselves): at the
  // end of the session's pass when it runs one, else on the next.
  void Wake() override;
  void OnSessionPassEnd() override;

  int master_interrogation() const { return master_interrogation_; }
  bool clock_pending() const { return clock_pending_; }
  int slave_interrogation() const { return slave_interrogation_; }
  // A timer pass failed: the state waits for its connection to go.
  bool failed() const { return failed_; }
  size_t master_request_count() const { return master_requests_.size(); }
  size_t slave_write_count() const { return slave_writes_.size(); }
  // The connection reads the device's changes (a controlled station's, in
  // data transfer).
  bool reading_changes() const { return reader_ && reader_->started(); }
  // The timer is armed, and for when (tests).
  bool timer_running() const { return timer_.IsRunning(); }
  uint32_t timer_period() const { return timer_.period(); }
  // Milliseconds until the next due event, none while only an event can
  // bring work (public for tests).
  std::optional<int64_t> NextDueMs(base::Ticks now) const;

 private:
  struct MasterRequest {
    uint32_t id;
    uint8_t type;  // 45, 112, 100, 103
    base::Ticks sent;
    uint32_t ioa;
    bool select;
  };
  struct SlaveWrite {
    uint8_t type;
    InfoObject object;
    bool select;
  };
  // ItemSubscriptionSet: a write passed to the transmission map ended.
  void OnCompleted(model::ItemPublisher* publisher, uint32_t id,
                   base::StatusCode status) override;
  // ItemPublisher: a requester withdrew one of our operations.
  void OnRemoving(uint32_t id) override;

  IecDevice* device() const;
  IecLinkLayer* layer() const;
  uint16_t common_address() const;
  bool Elapsed(base::Ticks since, uint32_t ms, base::Ticks now) const;

  RequestResult Register(model::ItemSubscriptionSet* requester, uint8_t type, uint32_t ioa,
                         bool select);
  // Removes the request and completes its operation.
  void Complete(std::list<MasterRequest>::iterator it, base::StatusCode status);
  void CompleteAll(uint8_t type, base::StatusCode status);
  void ExpireRequests(base::Ticks now);
  void RunClock(base::Ticks now);
  void RunInterrogation(base::Ticks now);
  int PickGroup(base::Ticks now) const;
  void StartInterrogation(int group, base::Ticks now);
  void Synchronise(base::Ticks now);
  void RunSlaveInterrogation();
  // Sends the termination of the running answer, which is over.
  void EndSlaveInterrogation();
  // Sends at most one ASDU of the answer; false when the answer is complete.
  bool AnswerStep();
  // Sends the changes the connection has to read (only those kept before
  // the data transfer started, when `kept_only`) while the window allows.
  void SendChanges(bool kept_only);
  // Mirrors an ended write back to the upstream master.
  void FinishSlaveWrite(const SlaveWrite& write, base::StatusCode status);
  void Fail(const char* text);
  // Arms the timer for NextDueMs.
  void Arm(base::Ticks now);

  int master_interrogation_ = -1;
  base::Ticks interrogation_start_;
  std::optional<base::Ticks> last_general_;
  std::optional<base::Ticks> last_group_[kGroupCount];
  bool clock_pending_ = false;
  base::Ticks clock_start_;
  std::optional<base::Ticks> last_clock_sync_;
  std::list<MasterRequest> master_requests_;
  std::map<model::ItemSubscriptionSet::Key, SlaveWrite> slave_writes_;
  // Writes the item finished at once: mirrored on the next pass, after the
  // confirmation has gone out.
  std::vector<SlaveWrite> finished_writes_;
  int slave_interrogation_ = -1;
  bool answering_ = false;
  size_t row_cursor_ = 0;
  // The objects of the answer's ASDU being made, and the local time of
  // their times by the second: kept from one ASDU to the next.
  std::vector<InfoObject> answer_objects_;
  base::LocalTimeConverter local_time_;
  // The connection's place among the device's changes: a controlled
  // station's, until the connection leaves service.
  std::unique_ptr<IecChangeBuffer::Reader> reader_;
  std::vector<InfoObject> change_objects_;
  bool failed_ = false;
  // Woken since the last pass.
  bool woken_ = false;
  const bool timer_enabled_;
  base::MethodTimer<DeviceState> timer_{this, &DeviceState::OnTimerPass};
  // The loop of the thread that made the state (debug builds check it).
  base::IoMessageLoop* const loop_ = base::IoMessageLoop::Current();
};

}  // namespace devices::iec
