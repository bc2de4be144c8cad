/*
 * Runs the application traffic between one IEC station and one session, in either role. As master
 * it sends interrogations, clock synchronizations and commands, and matches the answers to the
 * pending requests; as controlled station it answers interrogations, reads and writes and sends
 * buffered changes. Entry points called by the session or the items mostly record state and call
 * Wake; OnTimerPass then does the work in a fixed order, and Arm sets the timer for the next thing
 * due. It is used on the loop thread alone and has no locks. A std::exception thrown in a pass
 * ends in Fail, which closes the whole session.
 */
#include "server/devices/iec/device_state.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "common/base/file_time.h"
#include "common/base/status.h"
#include "server/devices/iec/iec_device.h"
#include "server/devices/iec/iec_util.h"
#include "server/devices/iec/transmit_map.h"

namespace devices::iec {

namespace {

const char* PhaseText(bool select) { return select ? "SELECT" : "EXECUTE"; }

// Requests of these types are told apart by object address, whereas interrogations and clock
// requests are completed by type.
bool IsCommandType(uint8_t type) { return type == C_SC_NA_1 || type == P_ME_NC_1; }

// "<lead><address> = <value>": the lines of the objects sent, one each, put
// together where the log keeps them (no format is read).
class ObjectLines final : public base::LineComposer {
 public:
  // Keeps a view and not a copy, so the objects must outlive the composing of the lines.
  explicit ObjectLines(std::span<const InfoObject> objects) : objects_(objects) {}
  // The upper bound of what Put writes: ten digits, the three characters of " = ", and the value.
  // Put does not check the space itself, so the two must change together.
  size_t MaxSize(size_t) const override { return kAddressMax + 3 + kValueTextMax; }
  size_t Put(size_t index, char* out) const override {
    const InfoObject& object = objects_[index];
    char* at = std::to_chars(out, out + kAddressMax, object.ioa).ptr;
    std::memcpy(at, " = ", 3);
    at += 3;
    at += ValueTextTo(object, at);
    return static_cast<size_t>(at - out);
  }
  bool MayHoldNul() const override { return false; }

 private:
  static constexpr size_t kAddressMax = 10;  // digits of a 32-bit number
  const std::span<const InfoObject> objects_;
};

void LogObjects(base::LogTarget* log, std::string_view lead, std::span<const InfoObject> objects) {
  log->WriteComposed(lead, objects.size(), ObjectLines(objects));
}

}  // namespace

// Just a controlled station has a change reader, so `reader_` also serves as the test for that
// role further down. It must exist before OnDataTransfer, which returns at once without it. The
// closing Wake brings the first pass, where a master starts its clock synchronization or
// interrogation.
DeviceState::DeviceState(IecDevice* device, IecSession* session, Pacing pacing)
    : IecStationState(device, session), timer_enabled_(pacing == Pacing::kOwnTimer) {
  logger()->Printf("DeviceState created device=%u connection=%u", device->common_address(),
                   session->id());
  if (!device->link()->master()) {
    reader_ = std::make_unique<IecChangeBuffer::Reader>(device->changes());
    // A station first addressed while the data transfer runs.
    if (layer()->data_transfer()) OnDataTransfer(true);
  }
  Wake();
}

// Asks for a pass soon without doing any work itself, so it can be called from the middle of a
// handler. Without an own timer it does nothing and the owner has to run the passes; after a
// failure no further pass is wanted.
void DeviceState::Wake() {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!timer_enabled_ || failed_) return;
  // The timer runs the pass when the session's pass end does not (woken
  // while it runs, or outside a loop).
  timer_.Start(0);
  // Lets OnSessionPassEnd run the pass earlier than the timer would. Several wakes before that
  // pass melt into one, because the pass clears the flag.
  woken_ = true;
  iec_session()->RequestArm();
}

void DeviceState::OnSessionPassEnd() {
  if (woken_) OnTimerPass();
}

// The request lists are emptied before the subscriptions are ended, so an OnRemoving or
// OnCompleted that comes out of AbortAll or UnsubscribeAll finds no entry and sends nothing.
DeviceState::~DeviceState() {
  logger()->Printf("DeviceState destroyed");
  timer_.Stop();
  reader_.reset();
  slave_writes_.clear();
  finished_writes_.clear();
  master_requests_.clear();
  AbortAll();
  UnsubscribeAll();
}

// The cast holds because the constructor takes an IecDevice and passes it on as the station.
IecDevice* DeviceState::device() const { return static_cast<IecDevice*>(station()); }

IecLinkLayer* DeviceState::layer() const { return iec_session()->link_layer(); }

uint16_t DeviceState::common_address() const { return station()->common_address(); }

// True from the exact millisecond on. A time of 0 has therefore elapsed at once, which is why
// callers test a period for 0, meaning switched off, before they ask.
bool DeviceState::Elapsed(base::Ticks since, uint32_t ms, base::Ticks now) const {
  return now.DeltaMilliseconds(since) >= static_cast<int64_t>(ms);
}

// Adds the subscription and notes when the request was made, from which ExpireRequests counts. A
// command is sent before this is called, so a send that throws leaves no entry behind.
RequestResult DeviceState::Register(model::ItemSubscriptionSet* requester, uint8_t type,
                                    uint32_t ioa, bool select) {
  const RequestResult key = AddSubscription(requester);
  master_requests_.push_back({key.id, type, base::Ticks::Now(), ioa, select});
  Wake();  // its time-out
  return key;
}

RequestResult DeviceState::InterrogationRequest(model::ItemSubscriptionSet* requester) {
  DCHECK_ON_LOOP_THREAD(loop_);
  // One interrogation runs at a time, whatever its group, so a periodic group interrogation also
  // makes a request busy. The request completes in OnInterrogationAnswer or by its time-out.
  if (master_interrogation_ >= 0) throw base::STATUS_COMMAND_BUSY;
  const base::Ticks now = base::Ticks::Now();
  StartInterrogation(0, now);
  return Register(requester, C_IC_NA_1, 0, false);
}

RequestResult DeviceState::ClockRequest(model::ItemSubscriptionSet* requester) {
  DCHECK_ON_LOOP_THREAD(loop_);
  // The flag is shared with the periodic synchronization, and a clock answer completes the
  // requests of this type together.
  if (clock_pending_) throw base::STATUS_COMMAND_BUSY;
  Synchronise(base::Ticks::Now());
  return Register(requester, C_CS_NA_1, 0, false);
}

// Allows one command per object address at a time, because OnMasterWriteAnswer finds the request
// by address and could not tell two apart. A select and its execute are separate requests, the
// second following the completion of the first.
RequestResult DeviceState::CommandRequest(model::ItemSubscriptionSet* requester, uint8_t type,
                                          const InfoObject& object, bool select) {
  DCHECK_ON_LOOP_THREAD(loop_);
  for (const MasterRequest& request : master_requests_)
    if (IsCommandType(request.type) && request.ioa == object.ioa)
      throw std::runtime_error("object is executing another request");
  logger()->Printf("master Write request [addr=%lu data=%s phase=%s]",
                   static_cast<unsigned long>(object.ioa), ValueText(object).c_str(),
                   PhaseText(select));
  layer()->SendCommand(type, common_address(), object, kCauseActivation, select);
  return Register(requester, type, object.ioa, select);
}

// The entry goes before the requester is told, so a requester that reacts with a new command for
// the same address is not refused as busy. The id is copied first because erasing destroys it.
void DeviceState::Complete(std::list<MasterRequest>::iterator it, base::StatusCode status) {
  const uint32_t id = it->id;
  master_requests_.erase(it);
  CompleteSubscription(id, status);
}

// The ids are gathered and their entries erased before anyone is told. A requester may start a new
// request of the same type from its callback, and that one must not be completed along with the
// old.
void DeviceState::CompleteAll(uint8_t type, base::StatusCode status) {
  std::vector<uint32_t> ids;
  for (auto it = master_requests_.begin(); it != master_requests_.end();) {
    if (it->type == type) {
      ids.push_back(it->id);
      it = master_requests_.erase(it);
    } else {
      ++it;
    }
  }
  for (uint32_t id : ids) CompleteSubscription(id, status);
}

void DeviceState::OnTimerPass() {
  DCHECK_ON_LOOP_THREAD(loop_);
  // Cleared before the work, so a Wake that comes during the pass is kept and leads to another
  // one.
  woken_ = false;
  if (failed_) return;
  try {
    const base::Ticks now = base::Ticks::Now();
    // Expired requests are told first, since the two steps that follow throw on a time-out of
    // their own and end the pass.
    ExpireRequests(now);
    RunClock(now);
    RunInterrogation(now);
    // Commands the items finished at once are mirrored after their
    // confirmation went out.
    std::vector<SlaveWrite> finished;
    // Swapped out, so that a write finished while this loop runs waits for the next pass and does
    // not change the vector being walked.
    finished.swap(finished_writes_);
    for (const SlaveWrite& write : finished) FinishSlaveWrite(write, 0);
    // A start the session did not pass on (a layer driven directly).
    if (reader_ && reader_->started() != layer()->data_transfer())
      OnDataTransfer(layer()->data_transfer());
    // What was kept before the start is older than any answer.
    SendChanges(/*kept_only=*/true);
    RunSlaveInterrogation();
    // The answer above stops when the window closes or when it has ended, so new changes line up
    // behind a running answer and do not cut into it.
    SendChanges(/*kept_only=*/false);
    Arm(now);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// Sets the timer for the next pass from what is due now. With nothing due it is stopped, and the
// next pass then comes from a Wake.
void DeviceState::Arm(base::Ticks now) {
  if (!timer_enabled_ || failed_) return;
  const std::optional<int64_t> due = NextDueMs(now);
  if (!due) {
    timer_.Stop();
  } else {
    timer_.Start(static_cast<uint32_t>(std::clamp<int64_t>(*due, 0, UINT32_MAX)));
  }
}

// Milliseconds until the earliest thing a pass has to do, 0 for at once, or nothing when just an
// event can bring work. It has to follow the conditions of the Run methods: a time they act on but
// which is missing here would be noticed late.
std::optional<int64_t> DeviceState::NextDueMs(base::Ticks now) const {
  std::optional<int64_t> due;
  // A time-out `ms` after `since`.
  auto after = [&](base::Ticks since, uint32_t ms) {
    // A time-out of 15000 ms whose start is 4000 ms ago has 11000 left; one already overdue gives
    // 0 and not a negative number.
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(ms) - now.DeltaMilliseconds(since));
    if (!due || left < *due) due = left;
  };
  // A periodic step: one already due waits for the event that lets it go
  // (the window, the channel, an answer), never for the timer.
  auto by_period = [&](base::Ticks since, uint32_t ms) {
    if (!Elapsed(since, ms, now)) after(since, ms);
  };
  const IecLink* link = station()->link();
  for (const MasterRequest& request : master_requests_) {
    after(request.sent, request.type == C_IC_NA_1 ? link->interrogation_timeout()
                                                  : link->confirmation_timeout());
  }
  if (clock_pending_) after(clock_start_, link->confirmation_timeout());
  if (master_interrogation_ >= 0) after(interrogation_start_, link->interrogation_timeout());
  if (link->master()) {
    const IecDevice* dev = device();
    if (!clock_pending_ && last_clock_sync_ && dev->sync_period() != 0)
      by_period(*last_clock_sync_, dev->sync_period());
    // While an interrogation runs its time-out is what counts, and the periods come back once it
    // is over. Before the first general interrogation there is no time to wait for, as that one
    // goes out when the channel and window allow.
    if (master_interrogation_ < 0 && last_general_) {
      if (dev->interrogation_period() != 0) by_period(*last_general_, dev->interrogation_period());
      for (int group = 1; group <= kGroupCount; ++group) {
        const uint32_t period = dev->group_period(group);
        if (period != 0 && last_group_[group - 1]) by_period(*last_group_[group - 1], period);
      }
    }
  }
  // Work that only waits for a pass (the window is open).
  const bool work = answering_ || slave_interrogation_ >= 0 || !finished_writes_.empty() ||
                    (reader_ && device()->changes()->HasWork(*reader_, /*kept_only=*/false));
  // With the window closed the work is left waiting. A due time of 0 would then run pass after
  // pass with nothing that can be sent.
  if (work && layer()->CanSend()) due = 0;
  return due;
}

// Gives up the session and not just this station. `failed_` is set before SessionClosed, so a Wake
// or a pass set off by the closing does nothing.
void DeviceState::Fail(const char* text) {
  logger()->Printf("Device error - %s", text);
  failed_ = true;
  timer_.Stop();
  iec_session()->device()->SessionClosed(iec_session());
}

void DeviceState::ExpireRequests(base::Ticks now) {
  const IecLink* link = station()->link();
  for (auto it = master_requests_.begin(); it != master_requests_.end();) {
    // An interrogation lasts until its termination, which may follow a long
    // answer: it has the interrogation time-out.
    const uint32_t timeout = it->type == C_IC_NA_1 ? link->interrogation_timeout()
                                                   : link->confirmation_timeout();
    if (!Elapsed(it->sent, timeout, now)) {
      ++it;
      continue;
    }
    logger()->Printf("master request timeout [addr = %d]", static_cast<int>(it->ioa));
    // The iterator steps past the request first, because Complete erases it from the list.
    auto expired = it++;
    Complete(expired, base::STATUS_COMMAND_TIMEOUT);
  }
}

// While a synchronization is pending this just watches its time-out, and that throws: a station
// that does not answer costs the session, through Fail.
void DeviceState::RunClock(base::Ticks now) {
  const IecLink* link = station()->link();
  if (clock_pending_) {
    if (Elapsed(clock_start_, link->confirmation_timeout(), now))
      throw std::runtime_error("master clock synchronization timeout");
    return;
  }
  // A controlled station sets no clocks of its own.
  if (!link->master()) return;
  const IecDevice* dev = device();
  // Until a first automatic synchronization, the start setting alone decides. Afterwards the
  // period counts from the last one sent here, and 0 means no repeat.
  const bool due = last_clock_sync_
                       ? dev->sync_period() != 0 && Elapsed(*last_clock_sync_, dev->sync_period(), now)
                       : dev->sync_on_start();
  if (due && layer()->CanSend()) {
    last_clock_sync_ = now;
    Synchronise(now);
  }
}

void DeviceState::RunInterrogation(base::Ticks now) {
  if (master_interrogation_ >= 0) {
    if (Elapsed(interrogation_start_, station()->link()->interrogation_timeout(), now))
      throw std::runtime_error("master interrogation timeout");
    return;
  }
  // A pending clock synchronization holds the interrogation back, so the clock answer comes before
  // the values are asked for.
  if (!station()->link()->master() || clock_pending_ || !layer()->channel_open() ||
      !layer()->CanSend())
    return;
  const int group = PickGroup(now);
  if (group >= 0) StartInterrogation(group, now);
}

// Returns 0 for a general interrogation, a group number, or -1 when nothing is due. The general
// one goes first. Among groups that are due the longest waiting wins: with periods of 30 s, one
// asked 70 s ago goes before one asked 40 s ago. On a tie the lower number is taken.
int DeviceState::PickGroup(base::Ticks now) const {
  const IecDevice* dev = device();
  if (!last_general_ ||
      (dev->interrogation_period() != 0 &&
       Elapsed(*last_general_, dev->interrogation_period(), now)))
    return 0;
  int best = -1;
  int64_t best_wait = -1;
  for (int group = 1; group <= kGroupCount; ++group) {
    const uint32_t period = dev->group_period(group);
    const std::optional<base::Ticks>& last = last_group_[group - 1];
    if (period == 0 || (last && !Elapsed(*last, period, now))) continue;
    // A group without a time counts as having waited longest.
    const int64_t wait = last ? now.DeltaMilliseconds(*last) : INT64_MAX;
    if (wait > best_wait) {
      best = group;
      best_wait = wait;
    }
  }
  return best;
}

// The times are set at sending and not at the answer, so a refused interrogation is tried again
// after its period and not on the next pass. A general one restarts the periods of the groups as
// well.
void DeviceState::StartInterrogation(int group, base::Ticks now) {
  master_interrogation_ = group;
  interrogation_start_ = now;
  if (group > 0) {
    last_group_[group - 1] = now;
  } else {
    last_general_ = now;
    for (auto& last : last_group_) last = now;
  }
  logger()->Printf("master start interrogation [group=%d]", group);
  layer()->SendInterrogation(common_address(), static_cast<uint8_t>(group), kCauseActivation);
}

// Used for the periodic synchronization and for requests. The pending flag is set before sending
// and cleared by OnClockAnswer; if no answer comes, RunClock ends the session.
void DeviceState::Synchronise(base::Ticks now) {
  clock_pending_ = true;
  clock_start_ = now;
  const TimeTag tag = FileTimeToTimeTag(base::FileTimeNow());
  logger()->Printf("synchronizing clock to %s", TimeTagText(tag).c_str());
  layer()->SendClockSync(common_address(), tag, kCauseActivation);
}

// Sends ASDUs until the window closes, and the next pass goes on from there. When the rows are
// used up, or the answer was dropped by ClearQueues, the termination is sent instead, which also
// needs an open window.
void DeviceState::RunSlaveInterrogation() {
  if (slave_interrogation_ < 0) return;
  while (layer()->CanSend()) {
    if (answering_ && AnswerStep()) continue;
    EndSlaveInterrogation();
    return;
  }
}

// Tells the master that the answer is complete. The group is read for the message before it is
// reset, and the reset is what lets OnSlaveInterrogation accept a new one.
void DeviceState::EndSlaveInterrogation() {
  logger()->Printf("slave interrogation completed [group=%d]", slave_interrogation_);
  layer()->SendInterrogation(common_address(), static_cast<uint8_t>(slave_interrogation_),
                             kCauseActivationTermination);
  answering_ = false;
  slave_interrogation_ = -1;
}

// Builds and sends one ASDU from the rows at `row_cursor_` and returns false when none is left.
// The cursor keeps the place between calls, so an answer can spread over several passes. Values
// are read as they are when sent, not as they were when the interrogation arrived.
bool DeviceState::AnswerStep() {
  const auto* map = dynamic_cast<const IecTransmit*>(station()->transmission_map());
  if (map == nullptr) return false;
  const std::vector<TransmitRow>& rows = map->rows();
  std::vector<InfoObject>& objects = answer_objects_;
  objects.clear();
  uint8_t type = 0;
  int limit = 0;
  while (row_cursor_ < rows.size()) {
    const TransmitRow& row = rows[row_cursor_];
    // Rows that are not live, or have had no value yet, are left out of the answer; a read of a
    // single address treats a missing value differently.
    if (!row.live || model::IsNoValue(row.value.value)) {
      ++row_cursor_;
      continue;
    }
    const uint8_t row_type = row.single_point ? M_SP_TB_1 : M_ME_TF_1;
    if (objects.empty()) {
      type = row_type;
      limit = layer()->MaxObjects(type);
    } else if (row_type != type) {
      // An ASDU holds one type, so a row of the other type ends it. The cursor stays on that row,
      // which opens the next ASDU: the rows single, single, float, single go out as three ASDUs.
      break;
    }
    IecDevice::MakeObject(row, &local_time_, &objects.emplace_back());
    ++row_cursor_;
    if (static_cast<int>(objects.size()) >= limit) break;
  }
  if (objects.empty()) return false;
  LogObjects(logger(), "transmit Interrogate: address ", objects);
  // The cause tells which interrogation is answered: kQoiGeneral for the general one, kQoiGeneral
  // + 3 for group 3.
  layer()->SendMonitorObjects(type, common_address(), objects.data(),
                              static_cast<uint8_t>(objects.size()),
                              static_cast<uint8_t>(kQoiGeneral + slave_interrogation_));
  return true;
}

// Single points go before measured values, one lane at a time, as long as the window is open. With
// `kept_only` just the changes held from before the start are taken, which lets the pass put them
// ahead of an interrogation answer.
void DeviceState::SendChanges(bool kept_only) {
  if (!reader_) return;
  IecChangeBuffer* changes = device()->changes();
  for (const IecChangeBuffer::Lane lane : {IecChangeBuffer::kSingles, IecChangeBuffer::kMeasured}) {
    const uint8_t type = lane == IecChangeBuffer::kSingles ? M_SP_TB_1 : M_ME_TF_1;
    const size_t limit = static_cast<size_t>(std::max(1, layer()->MaxObjects(type)));
    while (layer()->CanSend()) {
      // The mark goes along with the ASDU and is what OnChangesDelivered needs to acknowledge
      // these changes in their lane.
      const uint64_t mark = changes->Take(reader_.get(), lane, limit, kept_only, &change_objects_);
      if (change_objects_.empty()) break;
      LogObjects(logger(), "transmit change: addr ", change_objects_);
      layer()->SendMonitorObjects(type, common_address(), change_objects_.data(),
                                  static_cast<uint8_t>(change_objects_.size()), kCauseSporadic,
                                  mark);
    }
  }
}

// Ties the reader to the state of the data transfer. Without a reader, as on a master or after
// LeaveService, there is nothing to start or stop.
void DeviceState::OnDataTransfer(bool started) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!reader_) return;
  if (started) {
    device()->changes()->Start(reader_.get());
    Wake();
  } else {
    device()->changes()->Stop(reader_.get());
  }
}

void DeviceState::OnChangesDelivered(uint8_t type, uint64_t mark) {
  DCHECK_ON_LOOP_THREAD(loop_);
  device()->changes()->Acknowledge(IecChangeBuffer::LaneOf(type), mark, device()->logger());
}

// Dropping the reader ends the sending of changes, since SendChanges and OnDataTransfer return
// without one. The rest of the state stays as it is.
void DeviceState::LeaveService() {
  DCHECK_ON_LOOP_THREAD(loop_);
  reader_.reset();
}

void DeviceState::ClearQueues() {
  // The master starts afresh: nothing held now goes to it, nor to a later
  // connection, and a running answer sends nothing more.
  if (reader_) device()->changes()->Discard(reader_.get(), device()->logger());
  answering_ = false;
}

void DeviceState::OnResetConfirmed() {
  DCHECK_ON_LOOP_THREAD(loop_);
  // Ended at once, not on the next pass: an interrogation that follows the
  // reset closely (in the same read, or before the confirmation is polled)
  // is a new one, not one refused for the old.
  if (slave_interrogation_ >= 0) EndSlaveInterrogation();
}

// Returns the cause for the confirmation and leaves the data to the next pass, so the confirmation
// can go out ahead of the first values.
uint8_t DeviceState::OnSlaveInterrogation(uint8_t group) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (slave_interrogation_ >= 0) {
    // A master that repeats itself (after a time-out of its own, say) is
    // told so; the running answer goes on and ends with its termination.
    logger()->Printf("slave interrogation is in process [group=%d]: group %d refused",
                     slave_interrogation_, static_cast<int>(group));
    return kCauseNegative | kCauseActivationConfirm;
  }
  slave_interrogation_ = group;
  answering_ = true;
  row_cursor_ = 0;
  Wake();
  return kCauseActivationConfirm;
}

// Stops just the interrogation of the same group. A stop for another group, or with none running,
// gets a negative confirmation and leaves a running answer alone.
uint8_t DeviceState::OnSlaveInterrogationStop(uint8_t group) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (slave_interrogation_ != group) {
    logger()->Printf("slave interrogation is not in process [group=%d]: nothing to stop",
                     static_cast<int>(group));
    return kCauseNegative | kCauseDeactivationConfirm;
  }
  // Stopped where it is: the confirmation ends it, no termination follows.
  logger()->Printf("slave interrogation stopped [group=%d]", slave_interrogation_);
  answering_ = false;
  slave_interrogation_ = -1;
  row_cursor_ = 0;
  return kCauseDeactivationConfirm;
}

// Sends the value itself and returns 0, or returns a negative cause for an address the map does
// not have.
uint8_t DeviceState::OnSlaveRead(uint32_t ioa) {
  DCHECK_ON_LOOP_THREAD(loop_);
  const auto* map = dynamic_cast<const IecTransmit*>(station()->transmission_map());
  const int row = map != nullptr ? map->FindRow(ioa) : -1;
  if (row < 0) {
    logger()->Printf("Transmission map doesn't contain address %u", ioa);
    return kCauseNegative | kCauseUnknownIoa;
  }
  // A copy, so that the stand-by zero below is not written into the map.
  TransmitRow current = map->rows()[static_cast<size_t>(row)];
  // Nothing reported yet: an invalid zero, as of now.
  if (model::IsNoValue(current.value.value))
    current.value = {0.0, model::QUALITY_BAD, 0, base::FileTimeNow()};
  InfoObject object;
  IecDevice::MakeObject(current, &local_time_, &object);
  LogObjects(logger(), "transmit Read: address ", {&object, 1});
  layer()->SendMonitorObjects(object.type, common_address(), &object, 1, kCauseRequested);
  return 0;
}

// Follows the interrogation through confirmation and termination. Groups beyond kGroupCount are
// ignored, which also keeps the index into `last_group_` in range.
void DeviceState::OnInterrogationAnswer(const AsduHeader& header, uint8_t group) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (group > kGroupCount) return;
  Wake();  // the next interrogation's time
  const uint8_t cause = header.cause & kCauseMask;
  const base::Ticks now = base::Ticks::Now();
  if (header.cause & kCauseNegative) {
    // Refused: the interrogation is over, the link stays.
    if (group == master_interrogation_) master_interrogation_ = -1;
    // InterrogationRequest asks for group 0, so an answer to another group has no requester to
    // tell.
    if (group == 0) CompleteAll(C_IC_NA_1, CauseToStatus(header.cause));
    return;
  }
  if (cause == kCauseActivationConfirm) {
    if (group > 0) {
      // The period now counts from the confirmation, no longer from the sending.
      last_group_[group - 1] = now;
    } else {
      last_general_ = now;
    }
  } else if (cause == kCauseActivationTermination) {
    if (group == master_interrogation_) master_interrogation_ = -1;
    if (group == 0) CompleteAll(C_IC_NA_1, 0);
  }
}

void DeviceState::OnClockAnswer(const AsduHeader& header) {
  DCHECK_ON_LOOP_THREAD(loop_);
  // An answer nobody waits for is ignored. A negative one also ends the waiting, and its
  // requesters get the status made from the cause.
  if (!clock_pending_) return;
  clock_pending_ = false;
  Wake();
  CompleteAll(C_CS_NA_1, CauseToStatus(header.cause));
}

void DeviceState::OnMasterWriteAnswer(const AsduHeader& header, const InfoObject& object,
                                      bool select) {
  DCHECK_ON_LOOP_THREAD(loop_);
  auto it = std::find_if(master_requests_.begin(), master_requests_.end(),
                         [&](const MasterRequest& request) {
                           return IsCommandType(request.type) && request.ioa == object.ioa;
                         });
  if (it == master_requests_.end()) {
    logger()->Printf("master request is not found");
    return;
  }
  // A mismatch in type or phase is just logged, and the answer is still applied to the request
  // found by address.
  if (it->type != header.type || it->select != select)
    logger()->Printf("master request is not same as currently pending");
  // An execute of C_SC_NA_1 has two answers: the confirmation is passed on as progress, and the
  // termination completes it. A select or a P_ME_NC_1 is complete with its confirmation. A
  // negative confirmation carries an extra bit, fails this comparison and so completes the request
  // with an error.
  if (header.cause == kCauseActivationConfirm && it->type == C_SC_NA_1 && !it->select) {
    logger()->Printf("request confirmed");
    NotifySubscribers(it->id);
    return;
  }
  const base::StatusCode status = CauseToStatus(header.cause);
  logger()->Printf("request completed - %s", base::StatusTextA(status).c_str());
  Complete(it, status);
}

// Starts a write on the item behind the address and returns the cause to answer with. An execute
// is confirmed at once and terminated when the item is done. A select returns 0, as its
// confirmation has to wait for the result and is sent by FinishSlaveWrite.
uint8_t DeviceState::OnSlaveWrite(const AsduHeader& header, const InfoObject& object,
                                  bool select) {
  DCHECK_ON_LOOP_THREAD(loop_);
  try {
    // One write per address at a time; a second one is refused with a negative cause until the
    // first has finished or been cancelled.
    for (const auto& [key, write] : slave_writes_) {
      if (write.object.ioa == object.ioa) {
        logger()->Printf("address is currently processing");
        return kCauseNegative | 10;
      }
    }
    auto* map = dynamic_cast<IecTransmit*>(station()->transmission_map());
    if (map == nullptr) {
      logger()->Printf("No transmission map for this device");
      return kCauseNegative | kCauseUnknownIoa;
    }
    const int row = map->FindRow(object.ioa);
    if (row < 0) {
      logger()->Printf("Transmission map doesn't contain address %u", object.ioa);
      return kCauseNegative | kCauseUnknownIoa;
    }
    if (map->LacksControl(row)) {
      // Refused before anything starts: a negative confirmation.
      logger()->Printf("Transmission item %u has no control item", object.ioa);
      return kCauseNegative | kCauseActivationConfirm;
    }
    const double value = static_cast<float>(ValueAsNumber(object));
    SlaveWrite write{header.type, object, select};
    logger()->Printf("Write transmission item %u = %s [phase=%s]", object.ioa,
                     ValueText(object).c_str(), PhaseText(select));
    const RequestResult result = map->Write(this, row, value, select ? 0x1 : 0);
    // No OnCompleted will follow for such a write, so it is queued for the next pass. Finishing it
    // here would send the termination ahead of the confirmation this method is about to return.
    if (IsDone(result) || result.publisher == nullptr) {
      finished_writes_.push_back(write);
      Wake();
    } else {
      // Stored under publisher and id, the pair OnCompleted comes back with.
      slave_writes_[result] = write;
    }
    return select ? 0 : kCauseActivationConfirm;
  } catch (const std::exception& e) {
    logger()->Printf("error on write - %s", e.what());
    return kCauseNegative | 10;
  } catch (base::StatusCode status) {
    logger()->Printf("error on write - %s", base::StatusTextA(status).c_str());
    return StatusToCause(status, kCauseActivationTermination);
  }
}

// Confirms the cancellation whether or not a write was found, so a write that has just finished is
// no error for the master.
uint8_t DeviceState::OnSlaveWriteCancel(const AsduHeader&, const InfoObject& object) {
  DCHECK_ON_LOOP_THREAD(loop_);
  for (auto it = slave_writes_.begin(); it != slave_writes_.end(); ++it) {
    if (it->second.object.ioa != object.ioa) continue;
    logger()->Printf("cancel write transmission item request");
    // The key is copied because erasing destroys it, and the entry goes before the subscription
    // does, so a completion arriving from the removal finds nothing.
    const model::ItemSubscriptionSet::Key key = it->first;
    slave_writes_.erase(it);
    key.publisher->RemoveSubscription(key.id);
    return kCauseDeactivationConfirm;
  }
  logger()->Printf("Write transmission item request is not found");
  return kCauseDeactivationConfirm;
}

void DeviceState::OnCompleted(model::ItemPublisher* publisher, uint32_t id,
                              base::StatusCode status) {
  DCHECK_ON_LOOP_THREAD(loop_);
  auto it = slave_writes_.find({publisher, id});
  // A completion without an entry, such as one for a cancelled write, is dropped and sends nothing
  // to the master.
  if (it == slave_writes_.end()) return;
  const SlaveWrite write = it->second;
  slave_writes_.erase(it);
  FinishSlaveWrite(write, status);
}

// Sends the command back with its outcome. For a select this is the confirmation OnSlaveWrite held
// back, for an execute the termination. A status that is an error turns into a cause through
// StatusToCause.
void DeviceState::FinishSlaveWrite(const SlaveWrite& write, base::StatusCode status) {
  logger()->Printf("Write transmission item completed [addr=%d value=%s phase=%s] - %s",
                   static_cast<int>(write.object.ioa), ValueText(write.object).c_str(),
                   PhaseText(write.select), base::StatusTextA(status).c_str());
  const uint8_t cause = StatusToCause(
      status, write.select ? kCauseActivationConfirm : kCauseActivationTermination);
  layer()->SendCommand(write.type, common_address(), write.object, cause, write.select);
}

// The requester has gone, so its entry is dropped without completing it. What was sent is not
// taken back: a running interrogation or synchronization still waits for its answer, and a late
// command answer is logged as not found.
void DeviceState::OnRemoving(uint32_t id) {
  DCHECK_ON_LOOP_THREAD(loop_);
  for (auto it = master_requests_.begin(); it != master_requests_.end();) {
    if (it->id != id) {
      ++it;
      continue;
    }
    if (IsCommandType(it->type)) {
      logger()->Printf("Write request cancelled [id=%d addr=%d phase=%s]", static_cast<int>(id),
                       static_cast<int>(it->ioa), PhaseText(it->select));
    } else if (it->type == C_IC_NA_1) {
      logger()->Printf("interrogation request cancelled [id=%d]", static_cast<int>(id));
    } else {
      logger()->Printf("clock synchronization request cancelled [id=%d]", static_cast<int>(id));
    }
    it = master_requests_.erase(it);
  }
}

}  // namespace devices::iec
