#include "client/app/view_window.h"

#include <utility>

#include "client/app/dragged_object.h"
#include "client/ui/element.h"
#include "client/ui/ui_resources.h"

namespace app {

void ViewWindow::ShowContextMenu(int32_t menu_id, ui::Point screen, uint32_t flags) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!context_.context_menu) return;
  // A command chosen in the menu may close the view, and the runner with
  // it: the call runs on a copy.
  const ContextMenuRunner runner = context_.context_menu;
  runner(this, menu_id, screen, flags);
}

ViewWindow::ViewWindow(const ViewContext& context) : context_(context) {
  if (context_.object_commands) object_commands_ = context_.object_commands(this);
}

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
void ViewWindow::AddObject(model::RowRef, uint32_t) {}
void ViewWindow::RemoveObject(model::RowRef) {}
bool ViewWindow::ShowObject(model::RowRef) { return false; }
std::set<model::RowRef> ViewWindow::GetObjects() { return {}; }
void ViewWindow::SaveState(WindowDescriptor&) {}

void ViewWindow::OnSelectionChanged() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (container_ != nullptr) container_->OnViewSelectionChanged(this);
}

void ViewWindow::GetSelection(std::set<model::RowRef>*, std::string*) {}

model::ObjectTreeNode* ViewWindow::GetCurrentNode() { return nullptr; }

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
  const model::RowRef object = AcceptedObject(event.data);
  if (object.is_null()) return ui::kDropNone;
  AddObject(object, kAppendObject);
  return ui::kDropCopy;
}

void ViewWindow::SetContentElement(std::unique_ptr<ui::Element> element) {
  content_ = std::move(element);
  if (content_ == nullptr) return;
  content_->set_owned_by_parent(false);
  content_->set_drop_target(this);
}

void ViewWindow::Attach(ViewContainer* container, const WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  container_ = container;
  window_type_ = descriptor.type;
  window_id_ = descriptor.id;
  user_title_ = descriptor.title;
  caption_ = user_title_;
  LoadState(descriptor);
  running_timer_.Start(kRunningPollMs);
  if (window_type_ != nullptr) icon_ = ui::UiResources::Get().GetImage(window_type_->id);
}

void ViewWindow::Save(WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  descriptor.ClearSections();
  descriptor.title = user_title_;
  SaveState(descriptor);
}

std::string ViewWindow::GetTitle() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (window_type_ != nullptr && window_type_->Has(WindowType::kSingleInstance))
    return window_type_->title;
  if (!user_title_.empty()) return user_title_;
  if (!caption_.empty()) return caption_;
  return window_type_ != nullptr ? window_type_->title : std::string();
}

void ViewWindow::Retitle() {
  std::string title = GetTitle();
  if (running_) title += kRunningSuffix;
  if (container_ != nullptr) container_->OnViewTitleChanged(this, title);
}

void ViewWindow::SetCaption(std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (text == caption_) return;
  caption_ = text;
  Retitle();
}

void ViewWindow::SetUserTitle(std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (text == user_title_) return;
  user_title_ = text;
  Retitle();
}

void ViewWindow::OnRunningTimer() {
  const bool running = IsRunning();
  if (running == running_) return;
  running_ = running;
  Retitle();
}

void ViewWindow::NotifyObjectAdded(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (container_ != nullptr) container_->OnViewObjectsChanged(this, object, true);
}

void ViewWindow::NotifyObjectRemoved(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (container_ != nullptr) container_->OnViewObjectsChanged(this, object, false);
}

}  // namespace app
