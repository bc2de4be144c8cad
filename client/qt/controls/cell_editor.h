// The grid's in-place editor: a borderless text box over a cell. Enter
// commits through the grid, Escape cancels, Up, Down, Tab and Shift+Tab go
// on to the grid (which moves the selection and so commits first). In its two list modes
// it shows a drop button at its right end that opens a list of
// suggestions under the box: in mode 1 the text may also be typed freely,
// in mode 2 it is a choice from the list. A choice commits at once.
//
// The list is a frameless window on the desktop that never takes the
// focus; the box keeps it and its keys steer the list while it is open.
//
// Thread contract: the user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "client/controls/grid.h"
#include "client/qt/edit_element.h"
#include "common/base/sequence_checker.h"

class QListWidget;

namespace ui {

class CellEditorElement : public EditElement, public CellEditor {
 public:
  enum Mode : int32_t { kText = 0, kTextWithList = 1, kChoice = 2 };
  static constexpr int32_t kMaxVisibleItems = 10;

  CellEditorElement();
  ~CellEditorElement() override;

  void set_mode(int32_t mode) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    mode_ = mode;
  }
  int32_t mode() const { return mode_; }
  void AddSuggestion(const std::string& text) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    suggestions_.push_back(text);
  }
  const std::vector<std::string>& suggestions() const { return suggestions_; }

  // The suggestion list while it is open (for the tests), else null.
  QListWidget* suggestion_list() const;
  // Opens or closes the list, as the drop button does.
  void ToggleList();

  // CellEditor
  std::string GetEditText() override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return GetText();
  }
  void SetEditFont(const FontRef& font) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    SetFont(font);
  }
  void SetEditorListener(CellEditorListener* listener) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listener_ = listener;
  }
  void SelectAllText() override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    SelectAll();
  }
  void TypeCharacter(uint32_t character) override;
  void SetEditMode(int32_t mode) override {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    set_mode(mode);
  }

 protected:
  QLineEdit* MakeEditWidget(QWidget* parent) override;
  void DetachWindow() override;

 private:
  class Box;
  friend class Box;

  // The box's keys; true when taken.
  bool HandleKey(int qt_key);
  void OpenList();
  void CloseList();
  // Enter in the list, or a click on one of its items.
  void AcceptList();
  // Tells the listener; the editor may be gone afterwards.
  void End(bool commit);
  Box* box() const;

  int32_t mode_ = kText;
  std::vector<std::string> suggestions_;
  CellEditorListener* listener_ = nullptr;
  QListWidget* list_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
