// The base of the client's own dialogs. A dialog is a table of controls
// {id, kind, text} that Qt lays out: the other controls one under the other,
// the buttons in a row at the bottom. RunModal shows it window-modal over
// its owner's window and runs a nested Run of the hosted loop until
// EndModal, so timers, sockets and tasks go on meanwhile. Derived dialogs
// override OnInit, OnOK and OnCancel and register handlers for the
// notifications of single controls.
//
// Keys: in a dialog with an OK button (id 1), which is drawn as its default
// button, Enter calls OnOK unless the focus is on the Cancel button (id 2),
// which Enter then presses, or in a multi-line edit, which keeps it; Esc and
// the close box call OnCancel. Buttons 1 and 2 call OnOK and OnCancel; any
// other control tells its handler, if it has one, and is ignored otherwise.
//
// While a dialog runs its key filter sits in the loop's dialog filter slot;
// a dialog run from inside another puts the outer one's back when it ends.
// EndModal ends the run of its own dialog: the outer dialog's, ended while
// an inner one still runs, ends when the inner one has. Outside RunModal it
// only stores the code. A dialog whose table cannot be built (no controls,
// a control id twice) runs nothing and RunModal returns -1.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
// The control handlers are not owned; the code that runs a dialog must
// expect its own objects to change while it runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "common/base/sequence_checker.h"

class QWidget;
class QComboBox;
class QLineEdit;

namespace ui {

struct DialogControl {
  // kEditComboBox: a drop-down list whose text can be typed, its items kept
  // sorted; kPassword: an edit box that hides what is typed; kListBox: a
  // list of items, several selectable; kDate and kTime: pickers of a
  // calendar date (with a drop-down calendar) and of a time of day. A label right
  // before a control is that control's label: its mnemonic focuses it.
  enum Kind : int32_t { kLabel, kEdit, kButton, kComboBox, kCheckBox, kPassword, kEditComboBox,
              kListBox, kDate, kTime };
  // Labels that nobody addresses share this id.
  static constexpr uint16_t kStaticId = 0xFFFF;

  uint16_t id;
  Kind kind;
  // A combo box's (or a list box's) text is its items, one per line. A
  // password edit shows no characters; a list box lets several items be
  // selected.
  std::string text;
};

struct DialogTemplate {
  std::string title;
  std::vector<DialogControl> controls;
};

// Notification codes handlers receive.
enum DialogNotification : uint16_t {
  kButtonClicked = 0,
  kComboSelectionChanged = 1,
  kEditChanged = 0x0300,
};

class ControlHandler {
 public:
  virtual ~ControlHandler() = default;
  virtual void OnNotify(uint16_t code) = 0;
};

class DialogHost {
 public:
  // The ids of the OK and Cancel buttons.
  static constexpr uint16_t kOk = 1;
  static constexpr uint16_t kCancel = 2;

  DialogHost(int32_t dialog_id, DialogTemplate dialog);
  virtual ~DialogHost();
  DialogHost(const DialogHost&) = delete;
  DialogHost& operator=(const DialogHost&) = delete;

  // The end code; -1 when the dialog cannot be built or already runs.
  // owner: any widget of the window the dialog belongs to, or null.
  int32_t RunModal(QWidget* owner);
  void EndModal(int32_t code);
  bool running() const { return running_; }

  void AddControlHandler(uint16_t id, ControlHandler* handler);
  // "" when the dialog is not shown or has no such control; a combo box
  // gives its current item.
  std::string GetItemText(uint16_t id) const;
  // Sets an edit box's, a combo box's (its edit text), a label's or a
  // button's text.
  void SetItemText(uint16_t id, const std::string& text);
  // Adds an item to a combo box (in its order when sorted).
  void AddComboItem(uint16_t id, const std::string& text);
  std::vector<std::string> GetComboItems(uint16_t id) const;
  bool IsChecked(uint16_t id) const;
  void SetChecked(uint16_t id, bool checked);
  void EnableItem(uint16_t id, bool enabled);
  // Gives the control the focus with its whole text selected.
  void FocusItem(uint16_t id);
  // The current item of a combo box; -1 for none.
  int32_t GetComboSelection(uint16_t id) const;
  // A list box's selected items, in list order; empty for none.
  std::vector<int32_t> GetListSelection(uint16_t id) const;
  // Replaces a list box's items (nothing selected).
  void SetListItems(uint16_t id, const std::vector<std::string>& items);
  // A date picker's year, month and day, or a time picker's hour, minute
  // and second (the other fields 0); false, and nothing written, for
  // another control.
  bool GetItemTime(uint16_t id, base::TimeFields* fields) const;
  // Sets a date picker from the date of the fields, a time picker from
  // their time of day; a value outside the picker's range is clamped to it.
  void SetItemTime(uint16_t id, const base::TimeFields& fields);
  // The earliest and latest dates a date picker offers.
  void SetDateRange(uint16_t id, const base::TimeFields& first, const base::TimeFields& last);
  // The control's widget while the dialog is shown, else null (for tests
  // and for derived dialogs that need more of a control). Its object name
  // is its id in decimal.
  QWidget* GetItem(uint16_t id) const;
  QWidget* window() const;

  int32_t dialog_id() const { return dialog_id_; }

 protected:
  virtual void OnInit() {}
  virtual void OnOK() { EndModal(1); }
  virtual void OnCancel() { EndModal(2); }

 private:
  class Window;
  class KeyFilter;

  bool CanBuild() const;
  QComboBox* GetCombo(uint16_t id) const;
  // An edit box's, or an editable combo box's edit.
  QLineEdit* GetEdit(uint16_t id) const;
  void OnCommand(uint16_t id, uint16_t code);

  const int32_t dialog_id_;
  const DialogTemplate template_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<KeyFilter> filter_;
  std::map<uint16_t, ControlHandler*> handlers_;
  int32_t end_code_ = 0;
  bool running_ = false;
  bool ended_ = false;
  int run_depth_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Tells its listener the new selection of a combo box.
class ComboSelectionHandler : public ControlHandler {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // item: -1 (the combo box's own); selection: the current item or -1.
    virtual void OnSelection(ComboSelectionHandler* handler, int32_t item,
                             int32_t selection) = 0;
  };

  ComboSelectionHandler(DialogHost* dialog, uint16_t id, Listener* listener)
      : dialog_(dialog), id_(id), listener_(listener) {}
  void OnNotify(uint16_t code) override;

 private:
  DialogHost* dialog_;
  uint16_t id_;
  Listener* listener_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
