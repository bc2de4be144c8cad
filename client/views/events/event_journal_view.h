// The event windows: the current-events panel (window type 122,
// "События") and the event journal (123, "Журнал событий"), one view over
// an EventListModel in a grid of eight columns. The panel always shows
// what is active now; the journal also shows the acknowledged events of the
// day, the week, the month or the operator's interval, and takes objects
// dropped on it as its object filter. Both acknowledge the selected rows'
// events, as they were chosen when the menu was filled or the key pressed
// (a double-click too), export what they show to a workbook, hide events
// below a minimum importance, and hand the selected rows' objects to their
// object commands; Esc forgets a running history query.
//
// The dialogs (the line of text, the interval, the message boxes) are the
// shell's operator prompts (client/app/operator_prompts.h); the context
// menu is the view window's runner.
//
// Ownership: the view owns the model and the grid (its content element)
// and is the grid's delegate. The configuration store, the event manager
// and the history behind the reader outlive the view.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/command_ids.h"
#include "client/app/view_window.h"
#include "client/controls/grid.h"
#include "client/views/events/event_list_model.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/row_ref.h"

namespace views {

class EventJournalView : public app::ViewWindow, public ui::GridDelegate {
 public:
  static constexpr int32_t kPanelType = 122;
  static constexpr int32_t kJournalType = 123;

  // The context menu of the rows.
  static constexpr int32_t kContextMenu = 202;

  static constexpr char kFilterCaption[] = "Фильтр";
  static constexpr char kImportancePrompt[] = "Минимальный порог важности (0 - все события):";
  static constexpr char kImportanceError[] = "Введите число от 0 до 100.";
  static constexpr uint32_t kMaxImportance = 100;

  // `panel`: the current-events panel, else the journal. None of the rest
  // is owned; `store` and `manager` may be null.
  EventJournalView(const app::ViewContext& context, bool panel, model::ConfigStore* store,
                   model::EventManager* manager, EventReader reader);
  ~EventJournalView() override;

  // The title for the model's mode, with " (Фильтр)" while it filters.
  std::string Title() const;

  // A minimum importance as the operator types it: a decimal number 0..100,
  // blanks around it allowed, nothing else ("-1", "5abc" and "+5" refused).
  static bool ParseImportance(std::string_view text, uint32_t* value);

  bool panel() const { return panel_; }
  EventListModel* model() const { return model_.get(); }
  ui::GridElement* grid() const { return grid_; }

  // app::ViewWindow
  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandEnabled(int32_t command_id) override;
  bool IsCommandChecked(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  bool IsRunning() override;
  void AddObject(model::RowRef object, uint32_t flags) override;
  void RemoveObject(model::RowRef object) override;
  std::set<model::RowRef> GetObjects() override;
  void SaveState(app::WindowDescriptor& descriptor) override;
  // The objects of the selected rows (local events have none).
  void GetSelection(std::set<model::RowRef>* objects, std::string* title) override;

  // ui::GridDelegate
  using app::ViewWindow::OnSelectionChanged;
  void OnSelectionChanged(ui::GridElement* grid) override;
  bool OnDoubleClick() override;
  void OnContextMenu(int32_t screen_x, int32_t screen_y) override;
  bool OnKeyDown(ui::GridElement* grid, uint32_t key) override;

 private:
  // The events of the selected rows, in their order.
  std::vector<EventKey> ChosenEvents() const;
  // What the commands on the selected rows act on: ChosenEvents, or while
  // the view is held those chosen when the hold began (some may have gone).
  std::vector<EventKey> CommandEvents() const;
  // app::ViewWindow: the hold's record of ChosenEvents.
  void RecordChosenRows() override;
  // The events of CommandEvents still listed; nothing else is touched.
  void AcknowledgeSelection();
  void Export();
  void AskInterval();
  void AskMinImportance();
  void Retitle() { SetCaption(Title()); }

  const bool panel_;
  std::unique_ptr<EventListModel> model_;
  // ChosenEvents when the view's hold began.
  std::vector<EventKey> held_events_;
  SEQUENCE_CHECKER(sequence_checker_);
  ui::GridElement* grid_;  // the content element, owned by the base
  // The dialogs run nested loops, in which the page may close the view.
  base::WeakPtrFactory<EventJournalView> weak_factory_{this};
};

// Makes the views of window types 122 and 123 through the view factory,
// over the configuration store, the event manager and the event history of
// the views' context.
void RegisterEventJournalViews();

}  // namespace views
