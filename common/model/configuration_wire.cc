#include "common/model/configuration_wire.h"

#include "common/base/string_util.h"

namespace base {

bool ParamTraits<model::WireFieldValues>::Write(Pickle* pickle,
                                                const model::WireFieldValues& value) {
  if (value.values.size() > model::kMaxWireFieldValues) return false;
  for (const FieldValue& v : value.values)
    if (v.length > model::kMaxWireFieldValueLength || (v.length != 0 && v.data == nullptr))
      return false;
  const uint32_t start = pickle->size();
  bool ok = ParamTraits<uint8_t>::Write(pickle, static_cast<uint8_t>(value.values.size()));
  for (const FieldValue& v : value.values) {
    if (!ok) break;
    const uint8_t head[2] = {v.field_index, static_cast<uint8_t>(v.length)};
    ok = pickle->Append(head, sizeof head) && (v.length == 0 || pickle->Append(v.data, v.length));
  }
  if (!ok) pickle->Truncate(start);
  return ok;
}

bool ParamTraits<model::WireFieldValues>::Read(PickleReader* reader,
                                               model::WireFieldValues* value) {
  PickleReader saved = *reader;
  uint8_t count;
  if (!ParamTraits<uint8_t>::Read(reader, &count)) return false;
  std::vector<FieldValue> values;
  values.reserve(count);
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* head = reader->ReadBytes(2);
    const uint8_t* data = head ? reader->ReadBytes(head[1]) : nullptr;
    if (!head || (head[1] != 0 && !data)) {
      *reader = saved;
      return false;
    }
    values.push_back({head[0], head[1], head[1] != 0 ? data : nullptr});
  }
  value->values = std::move(values);
  return true;
}

void ParamTraits<model::WireFieldValues>::Log(const model::WireFieldValues& value,
                                              std::string* out) {
  out->append(StringPrintf("vector<FieldValue>(%u)", static_cast<uint32_t>(value.values.size())));
}

}  // namespace base
