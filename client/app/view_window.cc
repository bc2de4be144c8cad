/*
 * Implements what views share: titles, menu holds, object drops and the link to the container.
 * Attach binds the view, loads its state and starts a timer that polls the running state and the
 * title object's name; title changes go through Retitle, which tells the container only of a new
 * text. While a MenuHold is up, the command getters answer from a recorded copy of the operator's
 * choice instead of the live one. Most virtual methods here are neutral defaults for derived views
 * to override.
 */
#include "client/app/view_window.h"

#include <utility>
#include <vector>

#include "client/app/dragged_object.h"
#include "common/base/code_page.h"
#include "common/model/config_store.h"
#include "common/model/object_tree.h"
#include "client/ui/element.h"
#include "client/ui/ui_resources.h"

namespace app {

void ViewWindow::ShowContextMenu(int32_t menu_id, ui::Point screen, uint32_t flags) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!context_.context_menu) return;
  // A command chosen in the menu may close the view, and the runner with
  // it: the call runs on a copy.
  const ContextMenuRunner runner = context_.context_menu;
  // Destroyed after the runner returns, when the view may be gone; its weak pointer covers that.
  // For the same reason nothing after the runner call may touch a member.
  const MenuHold hold(this);
  runner(this, menu_id, screen, flags);
}

// A null view leaves the weak pointer empty, and the destructor then does nothing.
ViewWindow::MenuHold::MenuHold(ViewWindow* view) {
  if (view == nullptr) return;
  DCHECK_CALLED_ON_VALID_SEQUENCE(view->sequence_checker_);
  view_ = view->weak_factory_.GetWeakPtr();
  // A neighbour that takes the object's place meanwhile is not what the
  // operator chose.
  if (view->held_menus_++ > 0) return;
  // The count is already 1 here, so CommandObject would answer with the old record; the live
  // getters must be asked directly. A nested hold takes the count from 1 to 2 and has returned
  // above, keeping the first record.
  view->menu_object_ = view->CurrentObject();
  view->menu_objects_ = view->ChosenObjects();
  // GetSelection may leave its outputs alone, as the base version does, so both are emptied first;
  // the title still holds the text of the previous hold.
  view->menu_selection_.clear();
  view->menu_selection_title_.clear();
  view->GetSelection(&view->menu_selection_, &view->menu_selection_title_);
  view->RecordChosenRows();
  if (ObjectCommands* commands = view->object_commands_.get()) commands->Hold();
}

ViewWindow::MenuHold::~MenuHold() {
  ViewWindow* view = view_.get();
  if (view == nullptr) return;
  // With two nested holds the first to end takes the count from 2 to 1 and stops here; the last
  // reaches 0 and drops the record.
  if (--view->held_menus_ > 0) return;
  view->menu_object_ = {};
  view->menu_objects_.clear();
  view->menu_selection_.clear();
  if (ObjectCommands* commands = view->object_commands_.get()) commands->Release();
}

model::RowRef ViewWindow::CurrentObject() { return {}; }

// Asks the virtual CurrentObject, so a view that overrides only that one gets a matching list of
// one.
std::vector<model::RowRef> ViewWindow::ChosenObjects() {
  const model::RowRef object = CurrentObject();
  if (object.is_null()) return {};
  return {object};
}

model::RowRef ViewWindow::CommandObject() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return held_menus_ > 0 ? menu_object_ : CurrentObject();
}

std::vector<model::RowRef> ViewWindow::CommandObjects() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return held_menus_ > 0 ? menu_objects_ : ChosenObjects();
}

// The factory receives `this` before the derived part is built: a virtual call made from inside it
// would reach the base version, not the derived view's.
ViewWindow::ViewWindow(const ViewContext& context) : context_(context) {
  if (context_.object_commands) object_commands_ = context_.object_commands(this);
}

// Defined here, where ui::Element is a complete type, as deleting the content element requires.
// The weak factory is the last member and so goes first, before the members a MenuHold would
// reach.
ViewWindow::~ViewWindow() = default;

CommandTarget* ViewWindow::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return object_commands_ ? object_commands_->FindCommandTarget(command_id) : nullptr;
}

bool ViewWindow::IsCommandEnabled(int32_t) { return true; }
bool ViewWindow::IsCommandChecked(int32_t) { return false; }
void ViewWindow::OnCommand(int32_t) {}

void ViewWindow::LoadState(const WindowDescriptor&) {}
bool ViewWindow::PreTranslateMessage(const ui::KeyMessage&) { return false; }
bool ViewWindow::CanClose() { return true; }
bool ViewWindow::IsRunning() { return false; }
// Drop calls this and then reports a copy, so a view whose type accepts objects has to override it
// for the drop to have an effect.
void ViewWindow::AddObject(model::RowRef, uint32_t) {}
void ViewWindow::RemoveObject(model::RowRef) {}
bool ViewWindow::ShowObject(model::RowRef) { return false; }
std::set<model::RowRef> ViewWindow::GetObjects() { return {}; }
void ViewWindow::SaveState(WindowDescriptor&) {}

void ViewWindow::OnSelectionChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The container is null until Attach, so a change made in a view's constructor is not reported.
  if (container_ != nullptr) container_->OnViewSelectionChanged(this);
}

void ViewWindow::GetSelection(std::set<model::RowRef>*, std::string*) {}

void ViewWindow::GetCommandSelection(std::set<model::RowRef>* objects, std::string* title) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (held_menus_ == 0) {
    GetSelection(objects, title);
    return;
  }
  *objects = menu_selection_;
  *title = menu_selection_title_;
}

model::ObjectTreeNode* ViewWindow::GetCurrentNode() { return nullptr; }

// CanAccept, DragOver and Drop all decide through this, so the cursor and the drop agree. Before
// Attach there is no window type and everything is refused.
model::RowRef ViewWindow::AcceptedObject(ui::DataObject* data) const {
  const model::RowRef object = GetDraggedObject(data);
  if (object.is_null() || window_type_ == nullptr ||
      !window_type_->Has(WindowType::kAcceptsObjects))
    return {};
  if (object.kind != model::TABLE_TS && object.kind != model::TABLE_TIT) return {};
  return object;
}

bool ViewWindow::CanAccept(ui::DataObject* data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return !AcceptedObject(data).is_null();
}

void ViewWindow::DragEnter(const ui::DropEvent&) {}

uint32_t ViewWindow::DragOver(const ui::DropEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return AcceptedObject(event.data).is_null() ? ui::kDropNone : ui::kDropCopy;
}

void ViewWindow::DragLeave() {}

uint32_t ViewWindow::Drop(const ui::DropEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Read again from the drop's own data; nothing is remembered from DragOver.
  const model::RowRef object = AcceptedObject(event.data);
  if (object.is_null()) return ui::kDropNone;
  AddObject(object, kAppendObject);
  return ui::kDropCopy;
}

void ViewWindow::SetContentElement(std::unique_ptr<ui::Element> element) {
  // Replacing the pointer deletes the previous element, which is all that a null argument does.
  content_ = std::move(element);
  if (content_ == nullptr) return;
  // The view deletes the element through content_, so a parent element must not delete it as well.
  content_->set_owned_by_parent(false);
  content_->set_drop_target(this);
}

void ViewWindow::Attach(ViewContainer* container, const WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  container_ = container;
  window_type_ = descriptor.type;
  window_id_ = descriptor.id;
  user_title_ = descriptor.title;
  // Set before LoadState, so a caption the view chooses while loading replaces this one.
  caption_ = user_title_;
  title_object_ = descriptor.title_object;
  if (title_object_.is_null()) title_object_ = TitleObjectOf(descriptor);
  if (!title_object_.is_null()) {
    // The saved title serves as the last known name if the object is already gone. The user title
    // is cleared because GetTitle prefers it and would otherwise hide later renames.
    object_title_ = descriptor.title;
    user_title_.clear();
  }
  // If this throws, the timer has not started and the icon is not set, but the container and type
  // are already bound.
  LoadState(descriptor);
  // Records the title as told without calling the container, which hears of it again only once the
  // text differs.
  told_title_ = GetTitle();
  running_timer_.Start(kRunningPollMs);
  if (window_type_ != nullptr) icon_ = ui::UiResources::Get().GetImage(window_type_->id);
}

void ViewWindow::Save(WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  descriptor.ClearSections();
  // The operator's title wins over the object. For an object title both name and reference are
  // saved, so the next Attach has a name to fall back on; a caption the view set itself is not
  // written here.
  const bool object_title = user_title_.empty() && !title_object_.is_null();
  descriptor.title = object_title ? ObjectTitle() : user_title_;
  descriptor.title_object = object_title ? title_object_ : model::RowRef{};
  SaveState(descriptor);
}

// The order of the tests is the order of precedence. Clearing the operator's title therefore
// brings back the object's name, or the caption when there is no object. The running suffix is
// left to Retitle, so it never gets into this text.
std::string ViewWindow::GetTitle() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (window_type_ != nullptr && window_type_->Has(WindowType::kSingleInstance))
    return window_type_->title;
  if (!user_title_.empty()) return user_title_;
  if (!title_object_.is_null()) return ObjectTitle();
  if (!caption_.empty()) return caption_;
  return window_type_ != nullptr ? window_type_->title : std::string();
}

std::string ViewWindow::ObjectTitle() const {
  const model::ConfigStore* store = context_.config_store;
  const model::ConfigTable* table =
      store != nullptr ? store->schema().FindTable(title_object_.kind) : nullptr;
  // An object gone keeps the name it had last.
  if (table == nullptr || table->FindRow(title_object_.id) == nullptr) return object_title_;
  return store->GetObjectName(title_object_.kind, title_object_.id);
}

model::RowRef ViewWindow::TitleObjectOf(const WindowDescriptor& descriptor) const {
  // A profile saved before titles kept their objects apart: a title equal
  // to the name of one of the window's objects, or of the group of its
  // first, is that object's.
  const model::ConfigStore* store = context_.config_store;
  if (store == nullptr || descriptor.title.empty()) return {};
  bool first = true;
  for (const StateSection& section : descriptor.sections) {
    if (base::CompareIgnoreCase(section.name(), "Item") != 0) continue;
    const model::RowRef object = store->ParseObjectPath(section.GetValue("path", ""));
    if (object.is_null()) continue;
    std::vector<model::RowRef> candidates{object};
    // The parent group is considered only for the first item whose path resolves; items with
    // unreadable paths were skipped above and do not use up that chance. A parent that is the root
    // is no group.
    if (const model::ObjectTreeNode* node = store->FindObjectNode(object.kind, object.id);
        first && node != nullptr && node->parent() != nullptr && !node->parent()->is_root())
      candidates.push_back(node->parent()->ref());
    first = false;
    // The object comes before its group, so it wins when both have the same name. The comparison
    // is exact, including case.
    for (const model::RowRef& candidate : candidates) {
      const model::ConfigTable* table = store->schema().FindTable(candidate.kind);
      if (table != nullptr && table->FindRow(candidate.id) != nullptr &&
          store->GetObjectName(candidate.kind, candidate.id) == descriptor.title)
        return candidate;
    }
  }
  return {};
}

void ViewWindow::Retitle() {
  std::string title = GetTitle();
  if (running_) title += kRunningSuffix;
  if (title == told_title_) return;
  // Stored before the call, so a Retitle that the container sets off with the same text ends at
  // the test above.
  told_title_ = title;
  if (container_ != nullptr) container_->OnViewTitleChanged(this, title);
}

void ViewWindow::SetCaption(std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (text == caption_) return;
  // Kept even when a higher-ranking title hides it; Retitle then finds the same text and tells the
  // container nothing.
  caption_ = text;
  Retitle();
}

void ViewWindow::SetUserTitle(std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (text == user_title_) return;
  // An empty text is valid and uncovers the object's name, the caption or the type's title.
  user_title_ = text;
  Retitle();
}

void ViewWindow::OnRunningTimer() {
  running_ = IsRunning();
  // An object's title follows its object: renamed or moved here or by
  // another workstation.
  if (!title_object_.is_null()) object_title_ = ObjectTitle();
  Retitle();
}

void ViewWindow::NotifyObjectAdded(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Before Attach there is no container to tell, so objects added that early go unreported.
  if (container_ != nullptr) container_->OnViewObjectsChanged(this, object, true);
}

void ViewWindow::NotifyObjectRemoved(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (container_ != nullptr) container_->OnViewObjectsChanged(this, object, false);
}

}  // namespace app
