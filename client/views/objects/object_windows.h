// What every view does with one configuration object or a set of them: the
// tooltip of a displayed signal, the choice and opening of the view that
// fits an object, the window descriptors that carry objects to new views
// (one "Item" section per object with its "path"), group expansion, and the
// shortening of a text from the left to fit a cell.
//
// Windows open through the ObjectWindowSite the caller gives (the page
// container, from the view's context); without one (null) nothing opens and
// the functions that would open return at once. Object sets are ordered by
// record type, then id.
//
// Thread contract: the user-interface thread; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client/app/object_window_site.h"
#include "client/app/window_descriptor.h"
#include "client/ui/canvas.h"
#include "common/model/row_ref.h"

namespace app {
class ViewWindow;
}
namespace model {
class ConfigStore;
class EventManager;
class ItemLink;
class ObjectTreeNode;
}  // namespace model

namespace views {

using ObjectSet = std::set<model::RowRef>;

// The functions below that take a store name and find the objects in it;
// without one (null) objects have their bare "KIND.id" paths and the name
// "#ИМЯ?", and no group or value is found.

// Window types the object functions open.
inline constexpr int32_t kGraphWindow = 104;
inline constexpr int32_t kSummaryWindow = 113;
inline constexpr int32_t kTimeValuesWindow = 114;
inline constexpr int32_t kJournalWindow = 123;
inline constexpr int32_t kDeviceLogWindow = 126;
inline constexpr int32_t kTransmissionWindow = 149;
inline constexpr int32_t kRecordEditorWindow = 152;
inline constexpr int32_t kTableEditorWindow = 153;
inline constexpr int32_t kValueTableWindow = 270;

// Modifier flags of OpenObjectView: the keys held when a row was activated.
inline constexpr uint32_t kShiftHeld = 4;
inline constexpr uint32_t kCtrlHeld = 8;

// A group is expanded until the set holds this many objects.
inline constexpr size_t kGroupExpansionLimit = 1000;

// The section and key that carry one object of a window.
inline constexpr char kItemSection[] = "Item";
inline constexpr char kPathKey[] = "path";

using app::ObjectWindowSite;

// The display text of the link's item; "#ИМЯ?" when the link has no source.
std::string GetItemName(const model::ItemLink& link);

// The tooltip of a displayed signal: its name, then the lines "Значение",
// "Время" (last change) and "Обновлен" (the value's time) that have a text,
// then up to three unacknowledged events in `manager` (null: none), newest
// first, and "(+ N событий)" for the rest.
std::u16string ObjectTooltip(const model::ConfigStore* store, const model::ItemLink& link,
                             const model::EventManager* manager);

// A TS or TIT table kind: a signal.
bool IsSignal(uint8_t kind);

// The TS and TIT objects below a group node, depth first in the tree's
// sibling order, into `objects` until it holds kGroupExpansionLimit.
void CollectGroupMembers(const model::ObjectTreeNode* group, ObjectSet* objects);
// The same from a group row id; nothing when the group has no node.
void CollectGroupMembers(const model::ConfigStore* store, int32_t group_id, ObjectSet* objects);

// A descriptor of the window type (kGraphWindow for 0), titled with the
// object's name (title_object: the window's title follows the object), with one "Item" per object: the object, or its group's
// members when `expand_group` is set and the object is a GROUP. Throws
// std::invalid_argument for an id that is no window type.
app::WindowDescriptor BuildObjectWindow(const model::ConfigStore* store, model::RowRef object,
                                        int32_t window_type, bool expand_group);
// The same over a given set, titled with the object's name.
app::WindowDescriptor BuildObjectsWindow(const model::ConfigStore* store, model::RowRef object,
                                         int32_t window_type, const ObjectSet& objects);
// BuildObjectWindow, opened and activated in the site (null: nothing).
void OpenObjectWindow(const model::ConfigStore* store, ObjectWindowSite* site, model::RowRef object,
                      int32_t window_type, bool expand_group);
// A window of the type, titled with the object's name, over the members of
// the GROUP above the object's node; nothing without such a group.
void OpenGroupWindow(const model::ConfigStore* store, ObjectWindowSite* site, model::RowRef object,
                     int32_t window_type);
// A window of the type (kValueTableWindow for 0) over the set, with the
// title when given.
void OpenObjectsWindow(const model::ConfigStore* store, ObjectWindowSite* site,
                       const ObjectSet& objects, int32_t window_type,
                       const std::optional<std::string>& title);
// A window of the type (kGraphWindow for 0) with one "Item" whose path is
// the text: an item path or a formula.
void OpenItemWindow(ObjectWindowSite* site, std::string_view path, int32_t window_type);

// Opens the view that fits the object or hands the object to the active
// view (modifiers kCtrlHeld, kShiftHeld). Always true.
bool OpenObjectView(const model::ConfigStore* store, ObjectWindowSite* site, model::RowRef object,
                    uint32_t modifiers);

// The width of a UTF-8 text in pixels, in the font it will be drawn in.
using TextWidthFunction = std::function<int32_t(std::string_view text)>;
// Shortens the text so that it fits `width`: its tail after "...", cut at
// whole characters; "..." alone when not even that fits.
void FitTextLeft(std::string* text, const TextWidthFunction& text_width, int32_t width);
// The same, measured in the font (ui::MeasureText).
void FitTextLeft(std::string* text, const ui::FontRef& font, int32_t width);

}  // namespace views
