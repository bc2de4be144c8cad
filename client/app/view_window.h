// The base of every view an operator places on a page: the scheme, the
// value table, the event journal, the graph... A view is made by
// ViewFactory from a window type id and the program's ViewContext, bound to
// its page container and descriptor by Attach, asked for commands, objects
// and its title while it lives, written back into a descriptor by Save, and
// destroyed through its virtual destructor.
//
// Besides the command operations, a view is the SelectionSource of its
// object commands and the drop-target delegate of its content element: a
// TS or TIT object dropped on a view whose type takes objects is appended
// to it (AddObject with kAppendObject).
//
// The title: a single-instance type's title; else the operator's title;
// else, for a window opened for an object, that object's name and place as
// they are now (followed every 100 ms, renamed or moved from anywhere; an
// object gone keeps its last); else the caption the view sets itself; else
// the type's title. While the view says it is running (polled every 100
// ms) " [Выполнение]" follows. The container hears the title only when it
// changes. The operator's title and the object are kept apart in the
// descriptor; a descriptor from before that (no title object) whose title
// equals, at Attach, the name of one of its objects (or of the group of
// its first) has that object's title.
//
// Ownership: the view owns its content element (not the element tree) and
// its object commands; the container outlives the views it holds. The base
// deletes the content element after the derived view is gone: a view whose
// elements use its own members drops them in its destructor
// (SetContentElement(nullptr)).
//
// Thread contract: the user-interface thread; Attach needs its loop (the
// running timer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/command_target.h"
#include "client/app/object_commands.h"
#include "client/app/view_context.h"
#include "client/app/window_descriptor.h"
#include "client/ui/canvas.h"
#include "client/ui/drop_target.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/row_ref.h"

namespace model {
class ObjectTreeNode;
}
namespace ui {
class Element;
struct KeyMessage;
}  // namespace ui

namespace app {

class ViewWindow;

// What the page container does for the views it holds.
class ViewContainer {
 public:
  virtual ~ViewContainer() = default;

  // Shows the text on the view's tab or pane.
  virtual void OnViewTitleChanged(ViewWindow* view, const std::string& text) = 0;
  // Rebuilds the command bar when the view is the active one.
  virtual void OnViewSelectionChanged(ViewWindow* view) = 0;
  // An object entered (added) or left the view's GetObjects set; passed on
  // only for the active view.
  virtual void OnViewObjectsChanged(ViewWindow* view, model::RowRef object, bool added) = 0;
  // The view asks to be closed (a view that has nothing left to show); not
  // from inside a notification the view is handling: the view posts it.
  virtual void RequestCloseView(ViewWindow* view) { (void)view; }
};

// What a view's object commands ask of it.
class SelectionSource {
 public:
  virtual ~SelectionSource() = default;

  virtual void OnSelectionChanged() = 0;
  // Fills the objects selected in the view and a title for them.
  virtual void GetSelection(std::set<model::RowRef>* objects, std::string* title) = 0;
  // What the commands that act on the selection take: GetSelection, or
  // while a view is held (ViewWindow::MenuHold) the selection when the
  // hold began.
  virtual void GetCommandSelection(std::set<model::RowRef>* objects, std::string* title) {
    GetSelection(objects, title);
  }
  // The tree node of the view's current object, or null.
  virtual model::ObjectTreeNode* GetCurrentNode() = 0;
};

class ViewWindow : public CommandTarget, public SelectionSource, public ui::DropTargetDelegate {
 public:
  // AddObject flags: append to the view's objects instead of replacing them.
  static constexpr uint32_t kAppendObject = 1;
  // ShowContextMenu flags: the right button opened the menu.
  static constexpr uint32_t kRightButton = 1;
  static constexpr uint32_t kRunningPollMs = 100;
  // Follows the title while the view is running.
  static constexpr char kRunningSuffix[] = " [Выполнение]";

  // Views return themselves for the commands they handle; the base asks
  // its object commands.
  CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandEnabled(int32_t command_id) override;
  bool IsCommandChecked(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;

  ~ViewWindow() override;

  // Restores the view from the descriptor's path and sections; called once,
  // by Attach. May throw std::exception for a value it cannot read.
  virtual void LoadState(const WindowDescriptor& descriptor);
  // True when the view consumed the key.
  virtual bool PreTranslateMessage(const ui::KeyMessage& message);
  virtual bool CanClose();
  // The view waits for data (a query in progress).
  virtual bool IsRunning();
  // Shows one more object (flags kAppendObject), or this one instead of
  // the view's objects.
  virtual void AddObject(model::RowRef object, uint32_t flags);
  virtual void RemoveObject(model::RowRef object);
  // Brings the object into view and selects it; true when the view shows
  // it.
  virtual bool ShowObject(model::RowRef object);
  virtual std::set<model::RowRef> GetObjects();
  // Writes the view's state into the descriptor's path and sections.
  virtual void SaveState(WindowDescriptor& descriptor);

  // SelectionSource: the base tells the container, and has no selection.
  void OnSelectionChanged() override;
  void GetSelection(std::set<model::RowRef>* objects, std::string* title) override;
  void GetCommandSelection(std::set<model::RowRef>* objects, std::string* title) override;
  model::ObjectTreeNode* GetCurrentNode() override;

  // Drop target of the content element.
  bool CanAccept(ui::DataObject* data) override;
  void DragEnter(const ui::DropEvent& event) override;
  uint32_t DragOver(const ui::DropEvent& event) override;
  void DragLeave() override;
  uint32_t Drop(const ui::DropEvent& event) override;

  // Binds the view to its container (not owned) and descriptor: type, id
  // and title from the descriptor, then LoadState, then the running timer
  // and the icon. What LoadState throws passes to the caller.
  void Attach(ViewContainer* container, const WindowDescriptor& descriptor);
  // Clears the descriptor's sections, sets its title to the user title and
  // lets SaveState fill it.
  void Save(WindowDescriptor& descriptor);

  std::string GetTitle() const;
  // Each reports the new title when the text differs from the current one.
  void SetCaption(std::string_view text);
  void SetUserTitle(std::string_view text);

  // Shows the context menu resource `menu_id` at a screen point (flags
  // kRightButton); nothing when the context has no menu runner. The menu's
  // commands act on the object current when it opened (a MenuHold over
  // it), whatever the selection does meanwhile.
  void ShowContextMenu(int32_t menu_id, ui::Point screen, uint32_t flags);

  // Held by what runs the view's commands for the operator: a menu that
  // carries them (a context menu, a menu of the main window's bar, a list
  // of the command bar) from the moment it is filled until its chosen
  // command has run, and a command's key while its command runs. The first
  // hold takes, by their ids, the objects the operator chose then
  // (CurrentObject and ChosenObjects) and lets the view record its rows
  // (RecordChosenRows); CommandObject and CommandObjects
  // give those until the last hold ends, whatever the selection does
  // meanwhile, and the object commands keep their object as long (Hold on
  // the first, Release on the last). This is the one count of the view's
  // holds. Holds may nest. The view may go first (a command that closes
  // it): the hold then does nothing.
  class MenuHold {
   public:
    explicit MenuHold(ViewWindow* view);
    ~MenuHold();
    MenuHold(const MenuHold&) = delete;
    MenuHold& operator=(const MenuHold&) = delete;

   private:
    base::WeakPtr<ViewWindow> view_;
  };

  // The object the view's current node or row stands for; null for none
  // (and for a view without objects).
  virtual model::RowRef CurrentObject();
  // The objects the operator selected for the view's commands that act on
  // several (its selected rows, in their order); by default CurrentObject
  // alone, none when it is null.
  virtual std::vector<model::RowRef> ChosenObjects();
  // What the view's own object commands act on: CurrentObject, or while
  // the view is held (MenuHold), the object current when the hold began
  // (found again by id: it may have gone).
  model::RowRef CommandObject();
  // The same for the commands that act on several: ChosenObjects, or those
  // chosen when the hold began (some may have gone).
  std::vector<model::RowRef> CommandObjects();
  // A hold is up.
  bool held() const { return held_menus_ > 0; }

  // A view calls these when an object enters or leaves GetObjects.
  void NotifyObjectAdded(model::RowRef object);
  void NotifyObjectRemoved(model::RowRef object);

  const WindowType* window_type() const { return window_type_; }
  int32_t window_id() const { return window_id_; }
  ViewContainer* container() const { return container_; }
  const std::string& caption() const { return caption_; }
  const std::string& user_title() const { return user_title_; }
  model::RowRef title_object() const { return title_object_; }
  bool running() const { return running_; }
  ui::Element* content_element() const { return content_.get(); }
  const ui::ImageRef& icon() const { return icon_; }
  // What the program gave the view when it was made.
  const ViewContext& context() const { return context_; }

 protected:
  // The object commands come from the context's factory.
  explicit ViewWindow(const ViewContext& context);

  // Every view's constructor hands over its content element once: the view
  // owns it, and becomes its drop target. Null drops it.
  void SetContentElement(std::unique_ptr<ui::Element> element);
  // Null when the context has no object commands' factory.
  ObjectCommands* object_commands() const { return object_commands_.get(); }
  // Called when the first hold begins, after its objects are taken: a view
  // whose commands act on rows that are no configuration objects (events,
  // rows of its own) records here, by ids of its own, the rows chosen now,
  // and its commands take those while held(). Nothing by default.
  virtual void RecordChosenRows() {}

 private:
  void OnRunningTimer();
  void Retitle();
  // The title object's name now, or the last one seen when it is gone.
  std::string ObjectTitle() const;
  // The object an old descriptor's title names (see the top); null for none.
  model::RowRef TitleObjectOf(const WindowDescriptor& descriptor) const;
  // The dropped object when the view takes it, else the null reference.
  model::RowRef AcceptedObject(ui::DataObject* data) const;

  const ViewContext context_;
  const WindowType* window_type_ = nullptr;
  int32_t window_id_ = 0;
  ViewContainer* container_ = nullptr;
  std::unique_ptr<ObjectCommands> object_commands_;
  std::string caption_;
  std::unique_ptr<ui::Element> content_;
  std::string user_title_;
  // The object whose name titles the window, and its name last seen.
  model::RowRef title_object_;
  std::string object_title_;
  // What the container heard last.
  std::string told_title_;
  ui::ImageRef icon_;
  bool running_ = false;
  base::MethodTimer<ViewWindow> running_timer_{this, &ViewWindow::OnRunningTimer};
  // What the operator chose when the first hold began (held_menus_ > 0).
  model::RowRef menu_object_;
  std::vector<model::RowRef> menu_objects_;
  std::set<model::RowRef> menu_selection_;
  std::string menu_selection_title_;
  int32_t held_menus_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
  // A menu's command may close the view: the menu's end finds out.
  base::WeakPtrFactory<ViewWindow> weak_factory_{this};
};

}  // namespace app
