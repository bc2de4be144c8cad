/*
 * Turns what an object dialog collected into TS and TIT records and hands them to the edit
 * history. Both recording functions work in two passes: the first builds every name and item
 * address and returns a refusal text at the first one that does not fit its field, the second
 * refills one record buffer for each pair and records an insert. ListDevices supplies the device
 * references from which such addresses are built. ParseLimit stands apart and only reads a typed
 * number.
 */
#include "client/app/object_series.h"

#include <charconv>
#include <cmath>
#include <string>

#include "client/app/edit_history.h"
#include "client/link/field_text.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/item_path.h"
#include "common/model/object_tree.h"

namespace app {
namespace {

// The record text's byte limit is N - 1; the check counts Windows-1251
// bytes as the field does.
bool Fits(std::string_view utf8, size_t field_size) {
  // A text the conversion gives no bytes for counts as not fitting. Cyrillic takes two bytes a
  // letter in UTF-8 but one here, so a 32-byte field holds 31 letters.
  const std::optional<std::string> bytes = base::Utf8ToCp1251(utf8);
  return bytes && bytes->size() < field_size;
}

}  // namespace

std::vector<DeviceEntry> ListDevices(const model::ConfigStore& store) {
  std::vector<DeviceEntry> devices{{"Server", "<Сервер>", {}}};
  const model::ObjectTree* tree = store.FindTree(model::TABLE_SUBS);
  if (tree == nullptr) return devices;
  // Depth first without recursion: down to the first child, else on to
  // the next sibling of the nearest node that has one.
  const model::ObjectTreeNode* node = const_cast<model::ObjectTree*>(tree)->root()->first_child();
  while (node != nullptr) {
    devices.push_back({model::FormatDeviceRef(node->ref().kind, node->ref().id), node->GetName(),
                       node->ref()});
    if (node->first_child() != nullptr) {
      node = node->first_child();
      continue;
    }
    // A leaf without a next sibling climbs until an ancestor has one. Reaching the root ends the
    // walk, so the root itself is not listed.
    while (node != nullptr && node->next_sibling() == nullptr) {
      node = node->parent();
      if (node != nullptr && node->is_root()) node = nullptr;
    }
    if (node != nullptr) node = node->next_sibling();
  }
  return devices;
}

std::string RecordObjectSeries(EditHistory& history, const ObjectSeries& series) {
  if (series.count <= 0) return {};
  const model::TableKind kind = series.tit ? model::TABLE_TIT : model::TABLE_TS;
  const model::RecordType& type = *model::FindRecordType(kind);
  // A byte buffer serves both record types, since the kind is known only at run time; the
  // TagRecord view below relies on both beginning with that part.
  std::vector<uint8_t> row(type.record_size, 0);
  if (series.tit) {
    type.init_record(row.data());
  } else {
    auto* ts = reinterpret_cast<model::TsRecord*>(row.data());
    ts->tag.severity = 1;
    ts->params = -1;
  }
  auto* tag = reinterpret_cast<model::TagRecord*>(row.data());
  tag->parent = series.group_id;

  // Every text is checked first, so a refusal records nothing.
  std::vector<std::pair<std::string, std::string>> objects;
  // The 64-bit index keeps start + i from overflowing near INT32_MAX. With numbers from 3,
  // addresses from 10 and a count of 2, the suffixes pair up as 3 with 10 and 4 with 11.
  for (int64_t i = 0; i < series.count; ++i) {
    const std::string name = series.name_prefix + std::to_string(series.start_number + i);
    const std::string item = model::JoinItemPath(
        series.device_ref, series.address_prefix + std::to_string(series.start_address + i));
    if (!Fits(name, sizeof tag->name.bytes))
      return "Имя объекта \"" + name + "\" слишком длинное.";
    if (!Fits(item, sizeof tag->c1_item.bytes))
      return "Адрес \"" + item + "\" слишком длинный.";
    objects.emplace_back(name, item);
  }
  for (const auto& [name, item] : objects) {
    tag->name.Set(name);
    tag->c1_item.Set(item);
    history.RecordInsert(kind, row.data());
  }
  return {};
}

std::string RecordServiceObjects(EditHistory& history, const model::ConfigStore& store,
                                 int32_t group_id, const std::string& device_ref,
                                 const std::vector<std::string>& channel_names) {
  std::vector<model::ChannelName> channels;
  client::ServerStatisticItems(store, device_ref, &channels);
  model::TitRecord tit{};
  model::FindRecordType(model::TABLE_TIT)->init_record(&tit);
  tit.fmt.Set("0.");
  tit.tag.parent = group_id;
  std::vector<std::pair<std::string, std::string>> objects;
  for (const std::string& display : channel_names) {
    std::string channel = display;
    // The loop does not stop at a match, so of several channels with the same display name the
    // last one counts.
    for (const model::ChannelName& known : channels)
      if (base::CompareIgnoreCase(known.display_name, display) == 0) channel = known.name;
    const std::string item = model::JoinItemPath(device_ref, channel);
    if (!Fits(display, sizeof tit.tag.name.bytes))
      return "Имя объекта \"" + display + "\" слишком длинное.";
    if (!Fits(item, sizeof tit.tag.c1_item.bytes)) return "Адрес \"" + item + "\" слишком длинный.";
    objects.emplace_back(display, item);
  }
  for (const auto& [name, item] : objects) {
    tit.tag.name.Set(name);
    tit.tag.c1_item.Set(item);
    history.RecordInsert(model::TABLE_TIT, &tit);
  }
  return {};
}

std::optional<double> ParseLimit(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  const std::string trimmed(first == std::string_view::npos
                                ? std::string_view()
                                : text.substr(first, text.find_last_not_of(" \t") - first + 1));
  // Blank input is a valid answer, the no-value, and must stay distinct from the nullopt that
  // means unreadable.
  if (trimmed.empty()) return model::kNoValue;
  double value = 0;
  const auto [end, error] =
      std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // The whole text must be used up: "12,5" stops at the comma and is refused. from_chars also
  // accepts "inf" and "nan", which the finite check turns away.
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace app
