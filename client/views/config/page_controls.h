// What a property page needs of its dialog, free of the toolkit: a table of
// controls {id, kind, caption} that the toolkit layer lays out in a
// scrolled form (labels on the left, the Apply and Cancel buttons at the
// bottom), and the operations through which the page fills and reads them.
//
// Notifications reach the page as PropertyPage::OnCommand (control id,
// code): a click of a button, check box or radio button gives code 0, a
// choice in a list 1, typing into an editable list 5, typing into an edit
// box (or stepping a number box) 0x300. What the page sets itself notifies
// nothing, so that loading marks nothing.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace views {

struct PageControl {
  enum Kind : int32_t {
    kEdit,           // one line of text
    kDigits,         // digits only (may be empty), with a stepper when lo < hi
    kReadOnly,       // one line, not editable
    kMultiLine,      // several lines of text
    kCheckBox,
    kRadio,          // radio buttons in a row of the table form one group
    kButton,
    kList,           // a drop-down list
    kEditList,       // a drop-down list whose text can be typed
    kColorList,      // the nine named colours' list: "<Стандартный>", then 1-8
    kGroup,          // a caption over the controls after it
  };

  uint16_t id;
  Kind kind;
  std::string caption;
  int32_t lo = 0;
  int32_t hi = 0;
};

struct PageTemplate {
  int32_t dialog_id = 0;
  std::vector<PageControl> controls;
};

// A value the page cannot take: the control that holds it.
struct InvalidPageValue {
  uint16_t control;
};

class PageControls {
 public:
  virtual ~PageControls() = default;

  // An edit's text, an editable list's text, a list's current item ("" for
  // none).
  virtual std::string GetText(uint16_t id) const = 0;
  virtual void SetText(uint16_t id, const std::string& text) = 0;
  // The text read as a whole decimal int32 (blanks around it aside);
  // throws base::kResultInvalidArg for anything else.
  virtual int32_t GetInt(uint16_t id) const = 0;
  virtual void SetInt(uint16_t id, int32_t value) = 0;
  virtual bool IsChecked(uint16_t id) const = 0;
  virtual void SetChecked(uint16_t id, bool checked) = 0;
  virtual void Enable(uint16_t id, bool enabled) = 0;
  virtual bool IsEnabled(uint16_t id) const = 0;
  // Hides or shows the control with its label.
  virtual void Show(uint16_t id, bool shown) = 0;
  // Replaces a list's items, in this order; nothing selected.
  virtual void SetItems(uint16_t id, const std::vector<std::string>& items) = 0;
  // The current item of a list; -1 for none. -1 selects none.
  virtual int32_t GetSelection(uint16_t id) const = 0;
  virtual void SetSelection(uint16_t id, int32_t index) = 0;
  // Gives the control the focus, its whole text selected.
  virtual void Focus(uint16_t id) = 0;
  // Focuses the control and tells the operator "Введено неверное значение.".
  virtual void ReportInvalid(uint16_t id) = 0;
  // Runs the transport dialog over the page with the address text; true,
  // with the new text, when it ends with OK.
  virtual bool EditTransport(std::string* address) = 0;
};

}  // namespace views
