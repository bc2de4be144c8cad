/*
 * Starts an event feed and turns event records into their wire form and back. Start is the fixed
 * outer step around the DoStart that each concrete feed supplies. Write and Read go through the
 * same fields in the same order, so a change to one needs the same change in the other.
 */
#include "common/model/event_feed.h"

#include "common/base/string_util.h"

namespace model {

EventFeed::~EventFeed() = default;

void EventFeed::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // This comes before DoStart so that no event delivered from there reaches the sink ahead of it.
  // Without a sink, DoStart still runs.
  if (sink_) sink_->OnFeedStarted();
  DoStart();
}

}  // namespace model

namespace base {

bool ParamTraits<model::EventRecord>::Write(Pickle* pickle, const model::EventRecord& value) {
  const uint32_t start = pickle->size();
  // The chain stops at the first failure. A message that is too long fails after eight fields have
  // been appended, which is why the pickle is cut back to start.
  const bool written =
      WriteParam(pickle, static_cast<uint64_t>(value.time)) &&
      WriteParam(pickle, value.change_mask) && WriteParam(pickle, value.severity) &&
      WriteParam(pickle, static_cast<uint8_t>(value.item.kind)) &&
      WriteParam(pickle, value.item.id) && WriteParam(pickle, value.user_id) &&
      WriteParam(pickle, value.value) &&
      WriteParam(pickle, static_cast<int32_t>(value.qualifier)) &&
      WriteParam(pickle, value.message) && WriteParam(pickle, value.acked) &&
      WriteParam(pickle, value.ack_id) && WriteParam(pickle, static_cast<uint64_t>(value.ack_time)) &&
      WriteParam(pickle, value.ack_user_id);
  if (!written) pickle->Truncate(start);
  return written;
}

bool ParamTraits<model::EventRecord>::Read(PickleReader* reader, model::EventRecord* value) {
  const PickleReader saved = *reader;
  model::EventRecord record;
  uint64_t time = 0, ack_time = 0;
  uint8_t kind = 0;
  int32_t qualifier = 0;
  const bool read = ReadParam(reader, &time) && ReadParam(reader, &record.change_mask) &&
                    ReadParam(reader, &record.severity) && ReadParam(reader, &kind) &&
                    ReadParam(reader, &record.item.id) && ReadParam(reader, &record.user_id) &&
                    ReadParam(reader, &record.value) && ReadParam(reader, &qualifier) &&
                    ReadParam(reader, &record.message) && ReadParam(reader, &record.acked) &&
                    ReadParam(reader, &record.ack_id) && ReadParam(reader, &ack_time) &&
                    ReadParam(reader, &record.ack_user_id);
  if (!read) {
    *reader = saved;
    return false;
  }
  record.time = time;
  record.ack_time = ack_time;
  record.item.kind = static_cast<model::TableKind>(kind);
  // The qualifier travels as a signed number and the cast restores its bits: 0x80000001 goes out
  // as -2147483647 and comes back unchanged.
  record.qualifier = static_cast<uint32_t>(qualifier);
  *value = std::move(record);
  return true;
}

void ParamTraits<model::EventRecord>::Log(const model::EventRecord& value, std::string* out) {
  out->append(StringPrintf("EventRecord(%d)", value.ack_id));
}

}  // namespace base
