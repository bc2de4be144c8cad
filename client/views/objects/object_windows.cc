/*
 * Turns configuration objects into windows, tooltips and shortened cell texts. On the way to a
 * window, an object or a group becomes an ordered set of row references, the set becomes a
 * descriptor with one path section per object, and the site opens and activates a view from it.
 * OpenObjectView sits on top of this path: it derives a window type from the record kind, then
 * either adds the objects to the active view or has a new window built. The tooltip and the text
 * fitting work apart from that path, and no state is kept between calls.
 */
#include "client/views/objects/object_windows.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "client/app/view_window.h"
#include "client/link/link_values.h"
#include "client/link/time_text.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/item.h"
#include "common/model/object_tree.h"
#include "common/model/record_types.h"

namespace views {
namespace {

constexpr char kEllipsis[] = "...";
// The value's text with "?" after a bad one and a TIT's units.
constexpr uint32_t kTooltipValueFlags = 5;
constexpr uint32_t kTooltipTimeFlags =
    client::kTimeTextDate | client::kTimeTextTime | client::kTimeTextMilliseconds;
constexpr size_t kTooltipEvents = 3;

std::u16string Wide(std::string_view text) { return base::NarrowToWide(text.data(), text.size()); }

// Leaves out the whole line, label included, when the text is empty; this is how a tooltip comes
// to lack a value or a time.
void AppendLine(std::u16string* tip, const char* label, const std::string& text) {
  if (text.empty()) return;
  *tip += u"\n";
  *tip += Wide(label);
  *tip += u": ";
  *tip += Wide(text);
}

// Throws instead of returning null, so the window builders can take the address of the result
// without a check.
const app::WindowType& TypeOf(int32_t window_type) {
  const app::WindowType* type = app::FindWindowType(window_type);
  if (!type) throw std::invalid_argument("no window type " + std::to_string(window_type));
  return *type;
}

// A null store and an empty path from the store both end in the bare form, such as "TIT.77", so
// the result always names the object.
std::string ObjectPath(const model::ConfigStore* store, model::RowRef object) {
  std::string path = store ? store->FormatObjectPath(object.kind, object.id, false) : "";
  // A type the store has no table of is still named the same way.
  if (path.empty()) path = std::string(model::KindName(object.kind)) + "." + std::to_string(object.id);
  return path;
}

void AddItems(const model::ConfigStore* store, app::WindowDescriptor* descriptor,
              const ObjectSet& objects) {
  // The sections follow the order of the set, not the order in which objects were inserted: TS.5
  // comes before TIT.6 even if the TIT was added first.
  for (const model::RowRef& object : objects)
    descriptor->AddSection(kItemSection).SetValue(kPathKey, ObjectPath(store, object));
}

void Open(ObjectWindowSite* site, const app::WindowDescriptor& descriptor) {
  if (site) site->OpenWindow(descriptor, true);
}

}  // namespace

std::string GetItemName(const model::ItemLink& link) {
  if (!link.source()) return model::kUnknownName;
  return link.source()->GetDisplayText();
}

std::u16string ObjectTooltip(const model::ConfigStore* store, const model::ItemLink& link,
                             const model::EventManager* manager) {
  std::u16string tip = Wide(GetItemName(link));
  const model::Item* item = link.source();
  if (!item) return tip;

  // Formatting needs the store; without one the empty text makes AppendLine skip the value, while
  // the two times are still shown.
  const std::string value = store ? client::FormatCurrentValue(*store, link, kTooltipValueFlags) : "";
  AppendLine(&tip, "Значение", value);
  AppendLine(&tip, "Время", client::FileTimeToText(item->change_time(), kTooltipTimeFlags));
  AppendLine(&tip, "Обновлен", client::FileTimeToText(item->current().time, kTooltipTimeFlags));

  const model::EventState* state = item->GetEventState(manager);
  if (!state || !state->has_events()) return tip;
  // Only pointers are collected and sorted, so the records stay in the event state and their order
  // there is untouched.
  std::vector<const model::EventRecord*> events;
  events.reserve(state->events().size());
  for (const auto& [id, record] : state->events()) events.push_back(record);
  // Newest first; events of one moment by their ids, the later one first.
  std::sort(events.begin(), events.end(), [](const auto* a, const auto* b) {
    return a->time != b->time ? a->time > b->time : a->ack_id > b->ack_id;
  });
  tip += u"\n";
  for (size_t i = 0; i < events.size(); ++i) {
    // Reached only when there are more events than are shown. With 5 events, indexes 0 to 2 are
    // printed and index 3 writes "(+ 2 событий)" and ends the loop; with exactly 3 the loop ends
    // without a count.
    if (i == kTooltipEvents) {
      char more[64];
      std::snprintf(more, sizeof(more), "\n(+ %zu событий)", events.size() - kTooltipEvents);
      tip += Wide(more);
      break;
    }
    tip += u"\n";
    tip += Wide(client::FileTimeToText(events[i]->time, kTooltipTimeFlags));
    tip += u" ";
    tip += events[i]->message;
  }
  return tip;
}

// Each stack entry is the next node to visit on one level of the tree, and null marks a finished
// level. The limit counts what the set already held on entry, and an object that is already in it
// does not count twice. Kinds other than signals and groups are skipped together with whatever
// lies below them.
void CollectGroupMembers(const model::ObjectTreeNode* group, ObjectSet* objects) {
  // An explicit stack: a deep tree of groups must not exhaust the call stack.
  std::vector<const model::ObjectTreeNode*> pending;
  if (group) pending.push_back(group->first_child());
  while (!pending.empty() && objects->size() < kGroupExpansionLimit) {
    const model::ObjectTreeNode* node = pending.back();
    if (!node) {
      pending.pop_back();
      continue;
    }
    // The level moves on to its next sibling before a subgroup is pushed, because afterwards
    // back() is the subgroup's level. The walk resumes from this sibling once the subgroup is
    // finished.
    pending.back() = node->next_sibling();
    const uint8_t kind = node->ref().kind;
    if (IsSignal(kind))
      objects->insert(node->ref());
    else if (kind == model::TABLE_GROUP)
      pending.push_back(node->first_child());
  }
}

void CollectGroupMembers(const model::ConfigStore* store, int32_t group_id, ObjectSet* objects) {
  if (!store) return;
  if (const model::ObjectTreeNode* node = store->FindObjectNode(model::TABLE_GROUP, group_id))
    CollectGroupMembers(node, objects);
}

app::WindowDescriptor BuildObjectsWindow(const model::ConfigStore* store, model::RowRef object,
                                         int32_t window_type, const ObjectSet& objects) {
  app::WindowDescriptor descriptor(&TypeOf(window_type ? window_type : kGraphWindow));
  // The object's name as it is now; the window follows it.
  descriptor.title = model::GetObjectName(store, object.kind, object.id);
  descriptor.title_object = object;
  AddItems(store, &descriptor, objects);
  return descriptor;
}

// An expanded group is replaced by its members and is not in the set itself, so an empty group
// gives a window without items. The title still names the group.
app::WindowDescriptor BuildObjectWindow(const model::ConfigStore* store, model::RowRef object,
                                        int32_t window_type, bool expand_group) {
  ObjectSet objects;
  if (expand_group && object.kind == model::TABLE_GROUP)
    CollectGroupMembers(store, object.id, &objects);
  else
    objects.insert(object);
  return BuildObjectsWindow(store, object, window_type, objects);
}

void OpenObjectWindow(const model::ConfigStore* store, ObjectWindowSite* site, model::RowRef object,
                      int32_t window_type, bool expand_group) {
  // The descriptor is built before the site is looked at, so an unknown window type throws even
  // when the site is null.
  Open(site, BuildObjectWindow(store, object, window_type, expand_group));
}

void OpenGroupWindow(const model::ConfigStore* store, ObjectWindowSite* site, model::RowRef object,
                     int32_t window_type) {
  if (!store) return;
  const model::ObjectTreeNode* node = store->FindObjectNode(object.kind, object.id);
  // The direct parent has to be a GROUP; groups further up are not searched. The new window is
  // titled after the object, although its items are all the signals below that parent.
  if (!node || !node->parent() || node->parent()->ref().kind != model::TABLE_GROUP) return;
  ObjectSet objects;
  CollectGroupMembers(node->parent(), &objects);
  Open(site, BuildObjectsWindow(store, object, window_type, objects));
}

void OpenObjectsWindow(const model::ConfigStore* store, ObjectWindowSite* site,
                       const ObjectSet& objects, int32_t window_type,
                       const std::optional<std::string>& title) {
  app::WindowDescriptor descriptor(&TypeOf(window_type ? window_type : kValueTableWindow));
  if (title) descriptor.title = *title;
  AddItems(store, &descriptor, objects);
  Open(site, descriptor);
}

// The path is passed on unchecked and needs no store, which is what lets a formula such as
// "TIT.6*2" through.
void OpenItemWindow(ObjectWindowSite* site, std::string_view path, int32_t window_type) {
  app::WindowDescriptor descriptor(&TypeOf(window_type ? window_type : kGraphWindow));
  descriptor.AddSection(kItemSection).SetValue(kPathKey, path);
  Open(site, descriptor);
}

bool OpenObjectView(const model::ConfigStore* store, ObjectWindowSite* site, model::RowRef object,
                    uint32_t modifiers) {
  const bool ctrl = (modifiers & kCtrlHeld) != 0;
  int32_t window_type;
  switch (object.kind) {
    case model::TABLE_TS:
    case model::TABLE_TIT:
      window_type = kGraphWindow;
      break;
    case model::TABLE_MODBUS_DEVICES:
    case model::TABLE_SUBS:
    case model::TABLE_IEC_LINK:
    case model::TABLE_IEC_DEV:
    case model::TABLE_MODBUS_PORTS:
    case model::TABLE_STATISTICS_DEVICES:
      window_type = kDeviceLogWindow;
      break;
    case model::TABLE_GROUP:
      window_type = kValueTableWindow;
      break;
    default:
      // Ctrl has two effects: here it selects the table editor over the record editor, and below
      // it lets an active view of another type take the object.
      window_type = ctrl ? kTableEditorWindow : kRecordEditorWindow;
      break;
  }
  if (!site) return true;

  app::ViewWindow* active = site->GetActiveView();
  const app::WindowType* active_type = active ? active->window_type() : nullptr;
  // The active view has to accept objects in either case. Without Ctrl its type must also be the
  // one chosen above, so a TS goes into an active graph but opens a new graph when a value table
  // is active.
  if (active_type && active_type->Has(app::WindowType::kAcceptsObjects) &&
      (active_type->id == window_type || ctrl)) {
    ObjectSet objects;
    if (object.kind == model::TABLE_GROUP)
      CollectGroupMembers(store, object.id, &objects);
    else
      objects.insert(object);
    // Without Ctrl only the first object goes in without the append flag; the later ones carry it,
    // so that a group arrives as one set. For a group of TS.5 and TIT.6 the flags are 0 and then
    // kAppendObject. An empty group adds nothing and opens nothing.
    uint32_t flags = ctrl ? app::ViewWindow::kAppendObject : 0;
    for (const model::RowRef& member : objects) {
      active->AddObject(member, flags);
      flags = app::ViewWindow::kAppendObject;
    }
    return true;
  }
  Open(site, BuildObjectWindow(store, object, window_type, true));
  return true;
}

// Measures the remaining tail again after each dropped character, so it does not rely on equal
// character widths. At 10 pixels a character, "Цех : Ток" is 90 wide; for a width of 89 the dots
// take 30, and the first tail of at most 59 is ": Ток", giving "...: Ток".
void FitTextLeft(std::string* text, const TextWidthFunction& text_width, int32_t width) {
  if (text_width(*text) <= width) return;
  const int32_t ellipsis = text_width(kEllipsis);
  if (ellipsis > width) {
    *text = kEllipsis;
    return;
  }
  // Drop whole characters from the start: a UTF-8 character never starts
  // with a continuation byte (10xxxxxx).
  size_t start = 0;
  // If no tail fits, start reaches the size of the text, where substr still gives an empty string,
  // and only the dots remain.
  while (start < text->size()) {
    do {
      ++start;
    } while (start < text->size() && (static_cast<unsigned char>((*text)[start]) & 0xC0) == 0x80);
    if (text_width(std::string_view(*text).substr(start)) + ellipsis <= width) break;
  }
  *text = kEllipsis + text->substr(start);
}

void FitTextLeft(std::string* text, const ui::FontRef& font, int32_t width) {
  FitTextLeft(text, [&font](std::string_view part) { return ui::MeasureText(part, font).width; },
              width);
}

bool IsSignal(uint8_t kind) { return kind == model::TABLE_TS || kind == model::TABLE_TIT; }

}  // namespace views
