#include "server/app/tags/tag.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

#include "common/base/status.h"
#include "common/model/record_types.h"

namespace tags {
namespace {

using model::TVQ;

constexpr int kLimitShift = 12;
// STALE_PERIOD values that mean "never stale".
constexpr uint32_t kNeverStale = 0xFFFFFFFF;

// Change mask bits of a committed value.
constexpr uint32_t kChangeValue = 0x1;
constexpr uint32_t kChangeLimits = 0x4 | kChangeValue;
constexpr uint32_t kChangeManual = 0x20;
constexpr uint32_t kChangeBackup = 0x100;

const model::TagRecord& TagFields(const void* row) {
  return *model::AsRecord<model::TagRecord>(row);
}

// Byte flags where 255 is "not set", like 0.
bool IsFlagSet(uint8_t byte) { return byte != 0 && byte != 255; }

// Equal as numbers, or the very same bits: an unchanged NaN is no change.
bool SameValueBits(double a, double b) {
  return a == b || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

uint32_t LimitState(uint32_t qualifier) {
  return (qualifier & model::QUALITY_LIMIT_MASK) >> kLimitShift;
}

// Whether the value has reached `period` seconds of age at `now`
// (time <= now - period); a threshold before the start of file time is
// never reached.
bool IsOlderThan(base::FileTime time, uint32_t period, base::FileTime now) {
  const uint64_t age = uint64_t{period} * base::kFileTimePerSecond;
  return now >= age && time <= now - age;
}

// A scaling TIT row whose input range is empty has no engineering value.
bool HasEmptyInputRange(const model::TitRecord& tit) {
  return IsFlagSet(tit.conversion) && tit.ir_hi == tit.ir_lo;
}

}  // namespace

double ConvertRawValue(const TVQ& record, const void* row, uint8_t kind) {
  const double raw = record.value;
  if (model::IsNoValue(raw)) return model::kNoValue;
  const bool simulated = (record.qualifier & model::QUALITY_SIMULATED) != 0;
  if (kind == model::TABLE_TS) {
    // The simulator's signals run 0..1 and know nothing of inversion.
    if (simulated) return raw >= 0.5 ? 1.0 : 0.0;
    const bool inverted = model::AsRecord<model::TsRecord>(row)->inversion != 0;
    return (raw != 0) != inverted ? 1.0 : 0.0;
  }
  const model::TitRecord& tit = *model::AsRecord<model::TitRecord>(row);
  const double eu_lo = tit.eu_lo;
  const double eu_hi = tit.eu_hi;
  if (simulated) return eu_lo + raw * (eu_hi - eu_lo);
  if (!IsFlagSet(tit.conversion)) return raw;
  if (HasEmptyInputRange(tit)) return model::kNoValue;
  const double ir_lo = tit.ir_lo;
  const double ir_hi = tit.ir_hi;
  return eu_lo + (raw - ir_lo) / (ir_hi - ir_lo) * (eu_hi - eu_lo);
}

uint32_t ClassifyLimits(double value, const void* row) {
  const model::TitRecord& tit = *model::AsRecord<model::TitRecord>(row);
  const auto below = [value](double limit) { return !model::IsNoValue(limit) && value < limit; };
  const auto above = [value](double limit) { return !model::IsNoValue(limit) && value > limit; };
  if (below(tit.lim_lolo)) return 3;
  if (above(tit.lim_hihi)) return 4;
  if (below(tit.lim_lo)) return 1;
  if (above(tit.lim_hi)) return 2;
  return 0;
}

Tag::Tag(TagHost* host, model::ObjectTreeNode* node)
    : host_(host), node_(node), row_(node->row()), ref_(node->ref()) {}

Tag::~Tag() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (observer_) observer_->OnClosed(this);
  DestroyChannels();
}

devices::ChannelSource* Tag::channel(int index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return index == 0 || index == 1 ? channels_[index].get() : nullptr;
}

bool Tag::locked() const { return IsFlagSet(TagFields(row_).locked); }

uint32_t Tag::stale_period() const { return static_cast<uint32_t>(TagFields(row_).stale_period); }

void Tag::Configure(bool simulate, bool force) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (simulate) {
    const int32_t signal = TagFields(row_).simulation_signal;
    if (!force && simulating_ && simulation_signal_ == signal) return;
    simulating_ = true;
    simulation_signal_ = signal;
    DestroyChannels();
    std::unique_ptr<devices::ChannelSource> channel;
    try {
      channel = host_->CreateSimulatedChannel(signal);
    } catch (const std::exception&) {
      // No signal: the tag shows MISCONFIGURED, as without channels.
    } catch (base::StatusCode) {
    }
    SetChannel(0, std::move(channel));
    Reevaluate();
    return;
  }
  bool changed = force;
  if (simulating_) {
    simulating_ = false;
    simulation_signal_ = 0;
    DestroyChannels();
    changed = true;
  }
  changed |= UpdateChannel(0);
  changed |= UpdateChannel(1);
  if (changed) Reevaluate();
}

void Tag::DisconnectChannels() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  simulating_ = false;
  simulation_signal_ = 0;
  DestroyChannels();
  Reevaluate();
}

bool Tag::UpdateChannel(int index) {
  const model::TagRecord& fields = TagFields(row_);
  std::string text = index == 0 ? fields.c1_item.Get() : fields.c2_item.Get();
  if (channels_[index] && channel_texts_ && channel_texts_[index] == text) return false;
  std::unique_ptr<devices::ChannelSource> channel;
  if (!text.empty()) {
    try {
      channel = host_->OpenChannel(text);
    } catch (const std::exception&) {
      // A text that names nothing (or does not compile) gives no channel;
      // the tag shows OFFLINE or MISCONFIGURED instead.
    } catch (base::StatusCode) {
    }
  }
  if (!text.empty() && !channel_texts_) channel_texts_ = std::make_unique<std::string[]>(2);
  if (channel_texts_) channel_texts_[index] = std::move(text);
  if (!channel && !channels_[index]) return false;
  SetChannel(index, std::move(channel));
  return true;
}

void Tag::SetChannel(int index, std::unique_ptr<devices::ChannelSource> channel) {
  if (channel) channel->set_listener(this);
  std::unique_ptr<devices::ChannelSource> old = std::exchange(channels_[index], std::move(channel));
  if (old) old->set_listener(nullptr);
}

bool Tag::DestroyChannels() {
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    any |= channels_[i] != nullptr;
    SetChannel(i, nullptr);
    if (channel_texts_) channel_texts_[i].clear();
  }
  return any;
}

// The first channel, main before backup, that is not OFFLINE, has reported
// something and is usable; failing that the first one that is not OFFLINE
// (its value still counts), or -1.
int Tag::SelectActiveChannel() const {
  int fallback = -1;
  for (int i = 0; i < 2; ++i) {
    const devices::ChannelSource* channel = channels_[i].get();
    if (!channel) continue;
    const TVQ record = channel->record();
    if (record.qualifier & model::QUALITY_OFFLINE) continue;
    const bool reported =
        !model::IsNoValue(record.value) || record.qualifier != 0 || record.time != 0;
    if (reported && (record.qualifier & model::QUALITY_UNUSABLE_MASK) == 0) return i;
    if (fallback < 0) fallback = i;
  }
  return fallback;
}

void Tag::OnValue(model::ValueCell* cell, const TVQ& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int index = cell == channels_[0].get() ? 0 : 1;
  // A value of the channel that is not active may still change which one is.
  if (index == SelectActiveChannel())
    ProcessValue(record, index, record.collection_time);
  else
    Reevaluate();
}

void Tag::OnClosed(model::ValueCell* cell) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The listener may delete the channel here: nobody else owns it.
  const int index = cell == channels_[0].get() ? 0 : 1;
  if (channels_[index].get() != cell) return;
  SetChannel(index, nullptr);
  Reevaluate();
}

void Tag::ExpectValue() const {
  // From STALE_PERIOD and LOCKED to the last field of the kind's own that a
  // value reads: INVERSION, or the TIT limits.
  constexpr size_t kLine = 64;
  const char* row = static_cast<const char*>(row_);
  const size_t first = offsetof(model::TagRecord, stale_period);
  const size_t end = kind() == model::TABLE_TIT ? offsetof(model::TitRecord, units)
                                                : offsetof(model::TsRecord, spare_357);
  for (size_t at = first; at < end; at += kLine) __builtin_prefetch(row + at);
  __builtin_prefetch(row + end - 1);
  if (observer_) __builtin_prefetch(observer_);
}

void Tag::Reevaluate() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!channels_[0] && !channels_[1]) {
    SetQualifier(current_.qualifier | model::QUALITY_MISCONFIGURED);
    return;
  }
  const int index = SelectActiveChannel();
  if (index < 0) {
    SetQualifier(current_.qualifier | model::QUALITY_OFFLINE);
    return;
  }
  TVQ record = channels_[index]->record();
  record.qualifier &= ~model::QUALITY_SPORADIC;
  ProcessValue(record, index);
}

bool Tag::IsStale(base::FileTime time, uint32_t record_qualifier, base::FileTime now) const {
  // Manual values never go stale: neither one being entered nor one that
  // stands.
  if ((current_.qualifier | record_qualifier) & model::QUALITY_MANUAL) return false;
  const uint32_t period = stale_period();
  if (period == 0 || period == kNeverStale) return false;
  return time == 0 || IsOlderThan(time, period, now);
}

void Tag::ProcessValue(const TVQ& record, int index, base::FileTime now) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (frozen() && !(record.qualifier & model::QUALITY_MANUAL)) return;

  TVQ value = record;
  if (value.time == 0) value.time = current_.time;

  if (model::IsNoValue(record.value)) {
    value.value = current_.value;
  } else if (index != -1) {
    value.value = ConvertRawValue(record, row_, kind());
    // The row scales over an empty input range: there is no engineering
    // value, and the row is to blame.
    if (model::IsNoValue(value.value)) value.qualifier |= model::QUALITY_MISCONFIGURED;
  }

  // Infinities and NaN (a division by zero in a formula, a device's
  // not-a-number) are no usable values.
  if (!model::IsNoValue(value.value) && !std::isfinite(value.value))
    value.qualifier |= model::QUALITY_BAD;

  const bool update_current = current_.time == 0 || current_.time <= value.time;

  uint32_t limit_state = 0;
  if (kind() == model::TABLE_TIT && !model::IsNoValue(value.value))
    limit_state = ClassifyLimits(value.value, row_);
  value.qualifier = (value.qualifier & ~model::QUALITY_LIMIT_MASK) | (limit_state << kLimitShift);

  if (now == 0) now = base::FileTimeNow();
  if (IsStale(value.time, value.qualifier, now))
    value.qualifier |= model::QUALITY_STALE;
  else
    value.qualifier &= ~model::QUALITY_STALE;

  if (value.time == current_.time && SameValueBits(value.value, current_.value) &&
      value.qualifier == current_.qualifier)
    return;
  Commit(value, update_current, now);
}

void Tag::SetQualifier(uint32_t qualifier) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (frozen() || qualifier == current_.qualifier) return;
  TVQ record = current_;
  record.qualifier = qualifier;
  Commit(record, /*update_current=*/true, base::FileTimeNow());
}

void Tag::HoldForManualValue() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ++manual_holds_;
}

void Tag::ReleaseManualHold(bool applied) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (manual_holds_ == 0) return;  // a tag made anew for its row meanwhile
  if (--manual_holds_ == 0 && !applied) Reevaluate();
}

bool Tag::CanGoStale() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint32_t period = stale_period();
  return period != 0 && period != kNeverStale;
}

void Tag::SweepStale(base::FileTime now) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (current_.qualifier & (model::QUALITY_STALE | model::QUALITY_MANUAL)) return;
  const uint32_t period = stale_period();
  if (period == 0 || period == kNeverStale) return;
  if (current_.time == 0 || IsOlderThan(current_.time, period, now))
    SetQualifier(current_.qualifier | model::QUALITY_STALE);
}

void Tag::RestoreValue(const TVQ& tvq, base::FileTime change_time) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  current_ = tvq;
  change_time_ = change_time;
}

void Tag::ShowCurrentToObserver() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (observer_) observer_->OnValue(this, current_);
}

void Tag::Commit(const TVQ& record, bool update_current, base::FileTime now) {
  if (committing_) {
    host_->ReentryDropped(this, record, ++reentries_dropped_);
    return;
  }
  struct Committing {
    bool* flag;
    explicit Committing(bool* f) : flag(f) { *flag = true; }
    ~Committing() { *flag = false; }
  } committing(&committing_);
  const TVQ tvq{record.value, record.qualifier, record.time, now};
  RaiseChangeEvent(tvq);
  if (update_current) {
    if (!SameValueBits(tvq.value, current_.value) || tvq.qualifier != current_.qualifier)
      change_time_ = tvq.time;
    current_ = tvq;
  }
  host_->ArchiveValue(this, tvq);
  if (observer_) observer_->OnValue(this, tvq);
}

void Tag::RaiseChangeEvent(const TVQ& tvq) {
  if (tvq.time == 0) return;
  const uint32_t changed = tvq.qualifier ^ current_.qualifier;
  uint32_t mask = 0;
  if (kind() == model::TABLE_TS && !SameValueBits(tvq.value, current_.value)) mask |= kChangeValue;
  if (LimitState(changed) != 0) mask |= kChangeLimits;
  if (changed & model::QUALITY_MANUAL) mask |= kChangeManual;
  if (changed & model::QUALITY_BACKUP) mask |= kChangeBackup;
  if (mask != 0 && (tvq.qualifier & model::QUALITY_MANUAL)) mask |= kChangeValue;
  if (mask != 0) host_->RaiseEvent(this, mask, tvq);
}

}  // namespace tags
