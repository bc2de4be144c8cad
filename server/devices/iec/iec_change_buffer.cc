/*
 * Keeps numbered queues of changes that several readers consume at their own pace. Append gives a
 * change the next number of its lane; Take hands changes to a started reader and returns an
 * exclusive end mark, which goes to Acknowledge once they are delivered. An entry leaves the front
 * once it is acknowledged and no started reader is still before it, so reading alone frees nothing
 * unacknowledged. When the buffer is full, Append marks superseded entries dead in place, and
 * trimming or sweeping removes them later.
 */
#include "server/devices/iec/iec_change_buffer.h"

#include <algorithm>
#include <limits>

namespace devices::iec {

namespace {

// Dropped entries are swept out of the middle once they are this many and
// outnumber the live ones.
constexpr size_t kSweepAt = 64;

}  // namespace

IecChangeBuffer::Reader::Reader(IecChangeBuffer* buffer) : buffer_(buffer) {
  buffer_->readers_.push_back(this);
}

// Leaves the list before trimming, or its own place would still hold entries back. A reader that
// was not started held nothing, so it needs no trim.
IecChangeBuffer::Reader::~Reader() {
  if (buffer_ == nullptr) return;
  std::erase(buffer_->readers_, this);
  if (started_) buffer_->TrimAll();
}

IecChangeBuffer::~IecChangeBuffer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Readers may outlive the buffer; the null pointer keeps their destructors from touching it.
  for (Reader* reader : readers_) {
    reader->buffer_ = nullptr;
    reader->started_ = false;
  }
}

void IecChangeBuffer::Append(const InfoObject& object, base::LogTarget* log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LaneData& lane = lanes_[LaneOf(object.type)];
  if (size() >= limit_) {
    if (!overflow_) {
      overflow_ = true;
      log->Printf("change queue full (%zu changes): keeping the latest value per address", limit_);
    }
    // Measured values first; single points only when that is not enough,
    // as each of their changes matters (a trip and its return).
    dropped_ += Compact(lanes_[kMeasured]);
    if (&lane == &lanes_[kSingles] && size() >= limit_) dropped_ += Compact(lane);
    if (size() >= limit_) {
      auto latest = lane.latest.find(object.ioa);
      if (latest != lane.latest.end()) {
        // Find hits this exact entry, because latest names only live entries still in the deque.
        // An address not yet held drops nothing, so the buffer grows past the limit.
        Drop(lane, *Find(lane, latest->second));
        ++dropped_;
      }
    }
    for (LaneData& each : lanes_) Sweep(each);
  }
  lane.latest[object.ioa] = lane.next;
  lane.entries.push_back({lane.next++, object, true});
  ++lane.live;
}

std::deque<IecChangeBuffer::Entry>::iterator IecChangeBuffer::Find(LaneData& lane,
                                                                  uint64_t number) {
  return std::lower_bound(lane.entries.begin(), lane.entries.end(), number,
                          [](const Entry& entry, uint64_t n) { return entry.number < n; });
}

// The entry stays in the deque, so iterators remain valid. A newer change of the same address
// keeps its place in latest.
void IecChangeBuffer::Drop(LaneData& lane, Entry& entry) {
  entry.live = false;
  --lane.live;
  auto latest = lane.latest.find(entry.object.ioa);
  if (latest != lane.latest.end() && latest->second == entry.number) lane.latest.erase(latest);
}

size_t IecChangeBuffer::Compact(LaneData& lane) {
  // No address is held twice.
  if (lane.live == lane.latest.size()) return 0;
  size_t dropped = 0;
  for (Entry& entry : lane.entries) {
    if (entry.live && lane.latest[entry.object.ioa] != entry.number) {
      entry.live = false;
      --lane.live;
      ++dropped;
    }
  }
  return dropped;
}

void IecChangeBuffer::Start(Reader* reader) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (reader->buffer_ == nullptr || reader->started_) return;
  reader->started_ = true;
  for (int i = 0; i < kLanes; ++i) {
    // A reader that stopped at 5 while others acknowledged up to 8 resumes at 8.
    reader->next_[i] = std::max(reader->next_[i], lanes_[i].acknowledged);
    reader->kept_end_[i] = lanes_[i].next;
  }
}

void IecChangeBuffer::Stop(Reader* reader) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (reader->buffer_ == nullptr || !reader->started_) return;
  reader->started_ = false;
  TrimAll();
}

uint64_t IecChangeBuffer::Take(Reader* reader, Lane lane_index, size_t count, bool kept_only,
                               std::vector<InfoObject>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  out->clear();
  if (reader->buffer_ == nullptr || !reader->started_) return 0;
  LaneData& lane = lanes_[lane_index];
  uint64_t& next = reader->next_[lane_index];
  const uint64_t end = kept_only ? reader->kept_end_[lane_index] : lane.next;
  if (next >= end) return 0;
  // Numbers may have gaps after a sweep, so this finds the first entry not below next. With 3, 5
  // and 6 live, 4 dead and a count of 2, it takes 3 and 5 and returns mark 6.
  auto at = Find(lane, next);
  for (; at != lane.entries.end() && at->number < end && out->size() < count; ++at)
    if (at->live) out->push_back(at->object);
  // Past what was read, dropped changes included.
  next = at != lane.entries.end() ? std::min(at->number, end) : end;
  if (out->empty()) return 0;
  Trim(lane_index);  // the last reader of acknowledged changes may have passed them
  return next;
}

void IecChangeBuffer::Acknowledge(Lane lane_index, uint64_t mark, base::LogTarget* log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LaneData& lane = lanes_[lane_index];
  // Marks that are repeated, older or 0 change nothing, so the acknowledged bound never moves
  // back.
  if (mark <= lane.acknowledged) return;
  lane.acknowledged = std::min(mark, lane.next);
  Trim(lane_index);
  if (overflow_ && lanes_[kSingles].acknowledged == lanes_[kSingles].next &&
      lanes_[kMeasured].acknowledged == lanes_[kMeasured].next)
    EndOverflow(log);
}

void IecChangeBuffer::Discard(Reader* reader, base::LogTarget* log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (reader->buffer_ == nullptr) return;
  for (int i = 0; i < kLanes; ++i) {
    reader->next_[i] = lanes_[i].next;
    reader->kept_end_[i] = lanes_[i].next;
    // Other started readers still get these changes, since Trim keeps what they have not read.
    lanes_[i].acknowledged = lanes_[i].next;
  }
  TrimAll();
  if (overflow_) EndOverflow(log);
}

bool IecChangeBuffer::HasWork(const Reader& reader, bool kept_only) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (reader.buffer_ == nullptr || !reader.started_) return false;
  for (int i = 0; i < kLanes; ++i) {
    // Compares numbers only, so it can be true when just dropped changes remain; Take then returns
    // 0 but moves the reader past them.
    const uint64_t end = kept_only ? reader.kept_end_[i] : lanes_[i].next;
    if (reader.next_[i] < end) return true;
  }
  return false;
}

size_t IecChangeBuffer::unacknowledged() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  size_t count = 0;
  for (const LaneData& lane : lanes_)
    for (const Entry& entry : lane.entries)
      if (entry.live && entry.number >= lane.acknowledged) ++count;
  return count;
}

void IecChangeBuffer::Trim(Lane lane_index) {
  LaneData& lane = lanes_[lane_index];
  // Where the started reader furthest behind still reads.
  uint64_t held = std::numeric_limits<uint64_t>::max();
  for (const Reader* reader : readers_)
    if (reader->started_) held = std::min(held, reader->next_[lane_index]);
  // With 8 acknowledged and started readers at 5 and 10, live entries from 5 on stay. With no
  // started reader, the acknowledged bound alone decides.
  const uint64_t below = std::min(held, lane.acknowledged);
  while (!lane.entries.empty()) {
    Entry& front = lane.entries.front();
    if (front.live && front.number >= below) break;
    if (front.live) Drop(lane, front);
    lane.entries.pop_front();
  }
  Sweep(lane);
}

void IecChangeBuffer::Sweep(LaneData& lane) {
  const size_t dropped = lane.entries.size() - lane.live;
  // 64 dropped against 63 live are swept, against 64 live they are not; a full pass thus removes
  // more than it keeps.
  if (dropped >= kSweepAt && dropped > lane.live)
    std::erase_if(lane.entries, [](const Entry& entry) { return !entry.live; });
}

void IecChangeBuffer::TrimAll() {
  for (int i = 0; i < kLanes; ++i) Trim(static_cast<Lane>(i));
}

void IecChangeBuffer::EndOverflow(base::LogTarget* log) {
  log->Printf("change queue drained: %zu changes were merged while it was full", dropped_);
  overflow_ = false;
  dropped_ = 0;
}

}  // namespace devices::iec
