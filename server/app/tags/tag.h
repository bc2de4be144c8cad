// A Tag is the live state of one TS or TIT row: it owns the row's channels
// (a main one from C1_ITEM and a backup one from C2_ITEM, or one simulated
// channel), picks the active one, turns raw channel values into the tag's
// value (inversion for TS, linear scaling for TIT), classifies it against
// the row's limits, decides staleness and keeps the current value. Every
// committed value goes to three parties: the host's event builder (when the
// value changes state), the host's archive and the tag's observer.
//
// Quality bits the tag sets itself: OFFLINE while no channel is usable,
// MISCONFIGURED while there is no channel at all (or the row's scaling has
// an empty input range), STALE when the value is older than STALE_PERIOD,
// and the limit state in bits 12-14 (TIT). Other bits come from the
// channel. A locked row (LOCKED neither 0 nor 255) takes manual values only,
// and so does a tag held for a manual value under way (HoldForManualValue):
// a field value that arrives while the manual value is being stored and
// locked would be newer than it and, locked in, shown instead of it.
//
// A value older than the current one is still committed (archived and given
// to the observer) but does not become current; the current value only
// moves forward in time.
//
// A value that reaches the tag while it is committing one (through its
// observer and the items that follow it back to one of its own channels) is
// dropped and reported to the host, so no chain of links recurses without
// end. A value that is not a finite number is BAD.
//
// Ownership: the host (the tag manager) owns the tag and outlives it; the
// tag owns its channels; the node and its row belong to the configuration
// and outlive the tag; the observer is not owned and clears itself (or is
// told OnClosed when the tag goes first).
//
// Thread contract: "Main" only; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/file_time.h"
#include "common/base/sequence_checker.h"
#include "common/model/mirror_item.h"
#include "common/model/object_tree.h"
#include "common/model/row_ref.h"
#include "common/model/tvq.h"
#include "server/devices/channel_source.h"

namespace tags {

class Tag;

// What a tag needs of the party that keeps it (the tag manager).
class TagHost {
 public:
  // A committed value changed the tag's state; `change_mask` says how.
  virtual void RaiseEvent(Tag* tag, uint32_t change_mask, const model::TVQ& tvq) = 0;
  // An owned channel for a C1_ITEM/C2_ITEM text; throws std::exception when
  // it cannot be opened.
  virtual std::unique_ptr<devices::ChannelSource> OpenChannel(std::string_view text) = 0;
  virtual std::unique_ptr<devices::ChannelSource> CreateSimulatedChannel(int32_t signal_id) = 0;
  // Every committed value, late ones included.
  virtual void ArchiveValue(Tag* tag, const model::TVQ& tvq) = 0;
  // A value reached the tag again while the tag was committing one (its
  // links lead back to it) and was dropped; `drops` counts them so far.
  virtual void ReentryDropped(Tag* /*tag*/, const model::TVQ& /*record*/, uint64_t /*drops*/) {}

 protected:
  ~TagHost() = default;
};

// The one party told of a tag's committed values (its TagItem).
class TagObserver {
 public:
  virtual void OnValue(Tag* tag, const model::TVQ& tvq) = 0;
  // The tag is being destroyed; the observer may clear itself here.
  virtual void OnClosed(Tag* tag) = 0;

 protected:
  virtual ~TagObserver() = default;
};

class Tag : private model::ValueListener {
 public:
  // `node` is a TS or TIT node. No channels until Configure; no value.
  Tag(TagHost* host, model::ObjectTreeNode* node);
  // Tells the observer OnClosed first, then deletes the channels.
  ~Tag() override;
  Tag(const Tag&) = delete;
  Tag& operator=(const Tag&) = delete;

  // Opens the channels the row names, or one simulated channel of the row's
  // SIMULATION_SIGNAL when `simulate`; without `force`, channels whose text
  // (or signal) has not changed are kept. Re-evaluates when anything changed.
  void Configure(bool simulate, bool force);
  // Derives the value again from the active channel (the row's conversion,
  // limits, LOCKED or STALE_PERIOD may have changed); marks the tag
  // MISCONFIGURED without channels and OFFLINE without a usable one.
  void Reevaluate();
  // A record {value, qualifier, time} of channel `index` (0 main, 1 backup),
  // or with index -1 a manual value, which is not converted. `now` is the
  // present as the caller read it (the moment the record was received); 0
  // reads the clock.
  void ProcessValue(const model::TVQ& record, int index, base::FileTime now = 0);
  // Closes every channel, simulated or not; the tag then shows
  // MISCONFIGURED until a Configure opens channels again.
  void DisconnectChannels();
  // Commits the current value with another qualifier; nothing on a locked
  // or held tag or when the qualifier is the current one.
  void SetQualifier(uint32_t qualifier);
  // From now until the matching release the tag takes manual values only,
  // as a locked one does: a manual value is held for from the moment its
  // time is taken until it is applied or refused. Holds count.
  void HoldForManualValue();
  // Ends a hold. The last one of a manual value that was not applied
  // derives the value again from the channels, whose values it dropped.
  void ReleaseManualHold(bool applied);
  // The once-a-second staleness sweep at `now`.
  void SweepStale(base::FileTime now);
  // Whether its row gives it a staleness period, so that the sweep has
  // something to check.
  bool CanGoStale() const;
  // Restores a stored last value at start (no events, no archiving).
  void RestoreValue(const model::TVQ& tvq, base::FileTime change_time);
  // Hands the current value to the observer, if any: the item of a tag that
  // was opened before its value was restored (a controlled station binds its
  // rows when the devices connect, before the tags take their last values).
  void ShowCurrentToObserver();

  model::RowRef ref() const { return ref_; }
  uint8_t kind() const { return ref_.kind; }
  int32_t id() const { return ref_.id; }
  model::ObjectTreeNode* node() const { return node_; }
  // The node's row; it stays in place while the row exists.
  const void* row() const { return row_; }
  bool simulating() const { return simulating_; }
  const model::TVQ& current() const { return current_; }
  // The time of the last committed change of value or qualifier; 0 before.
  base::FileTime change_time() const { return change_time_; }
  TagObserver* observer() const { return observer_; }
  void set_observer(TagObserver* observer) { observer_ = observer; }  // not owned; null clears
  // The channel at 0 (main) or 1 (backup), or null.
  devices::ChannelSource* channel(int index) const;

 private:
  // model::ValueListener, for the tag's channels.
  void OnValue(model::ValueCell* cell, const model::TVQ& record) override;
  // The channel's source has gone: the channel is deleted and its slot
  // cleared.
  void OnClosed(model::ValueCell* cell) override;
  // Fetches the row's fields that a value reads, and the observer.
  void ExpectValue() const override;

  bool locked() const;
  // Locked, or held for a manual value: only manual values count.
  bool frozen() const { return manual_holds_ != 0 || locked(); }
  uint32_t stale_period() const;
  // The index of the channel whose values count, or -1 when none does.
  int SelectActiveChannel() const;
  bool IsStale(base::FileTime time, uint32_t record_qualifier, base::FileTime now) const;
  // Opens the channel of C1_ITEM (0) or C2_ITEM (1) when its text changed;
  // true when the slot changed.
  bool UpdateChannel(int index);
  // Puts `channel` (may be null) into the slot, deleting what was there.
  void SetChannel(int index, std::unique_ptr<devices::ChannelSource> channel);
  // True when any channel existed.
  bool DestroyChannels();
  // Hands the record, collected at `now`, to the event builder, the archive
  // and the observer; it becomes current when `update_current`.
  void Commit(const model::TVQ& record, bool update_current, base::FileTime now);
  void RaiseChangeEvent(const model::TVQ& tvq);

  TagHost* host_;
  model::ObjectTreeNode* node_;
  const void* row_;
  // The node's, kept beside the row: each value asks for the kind, and the
  // node lies elsewhere in memory.
  const model::RowRef ref_;
  bool simulating_ = false;
  // Set while Commit hands a value on; a value arriving then is dropped.
  bool committing_ = false;
  // The manual values under way that hold the tag.
  uint32_t manual_holds_ = 0;
  int32_t simulation_signal_ = 0;
  std::unique_ptr<devices::ChannelSource> channels_[2];
  // The texts the channels were opened from, made with the first text: a
  // tag without channel texts (many, in a large configuration) carries one
  // pointer for them.
  std::unique_ptr<std::string[]> channel_texts_;
  model::TVQ current_;
  base::FileTime change_time_ = 0;
  TagObserver* observer_ = nullptr;
  uint64_t reentries_dropped_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

// Pure value processing, exposed for tests and the benchmark.

// The engineering value of a raw channel value for a row of `kind`. A raw
// no-value stays no-value; so does the value of a TIT row that scales
// (CONVERSION neither 0 nor 255) over an empty input range (IR_HI equal to
// IR_LO): such a row is misconfigured and its values get MISCONFIGURED.
double ConvertRawValue(const model::TVQ& record, const void* row, uint8_t kind);
// The limit state of a TIT value: 0 normal, 1 below LIM_LO, 2 above LIM_HI,
// 3 below LIM_LOLO, 4 above LIM_HIHI; the alarm limits are checked first.
uint32_t ClassifyLimits(double value, const void* row);

}  // namespace tags
