// A property page's controls on Qt: the page's table of controls laid out
// in a scrolled form (labels left, controls right, group captions between,
// "Применить" and "Отмена" at the bottom), and the operations the page
// fills and reads them through. Tab moves through the controls in table
// order (Qt's focus chain).
//
// Notifications: clicked (0), activated (1), editTextChanged (5),
// textEdited (0x300) and a step of a number box (0x300) go to the page's
// OnCommand; what the page sets notifies nothing.
//
// A refused value: the control gets the focus and a warning box says
// "Введено неверное значение.".
//
// PropertyPageElement hosts a form in a view: when its window is made it
// asks its delegate (the record editor) for the page, makes the form and
// loads the page. InstallPropertyPages makes it the factory of the page
// hosts.
//
// Thread contract: the user-interface thread.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/activex_element.h"
#include "client/views/config/page_controls.h"
#include "client/views/config/property_pages.h"
#include "common/base/sequence_checker.h"

namespace ui {

class PropertyPageForm : public views::PageControls {
 public:
  // Builds the page's controls inside the scroll area (not owned) and binds
  // the page (not owned; it must outlive the form or be given
  // PropertyPage::Create(nullptr) first).
  PropertyPageForm(QScrollArea* scroll, views::PropertyPage* page);
  ~PropertyPageForm() override;

  // The control's widget (its object name is its id), or null.
  QWidget* GetItem(uint16_t id) const;
  QWidget* form() const { return form_; }

  // views::PageControls
  std::string GetText(uint16_t id) const override;
  void SetText(uint16_t id, const std::string& text) override;
  int32_t GetInt(uint16_t id) const override;
  void SetInt(uint16_t id, int32_t value) override;
  bool IsChecked(uint16_t id) const override;
  void SetChecked(uint16_t id, bool checked) override;
  void Enable(uint16_t id, bool enabled) override;
  bool IsEnabled(uint16_t id) const override;
  void Show(uint16_t id, bool shown) override;
  void SetItems(uint16_t id, const std::vector<std::string>& items) override;
  int32_t GetSelection(uint16_t id) const override;
  void SetSelection(uint16_t id, int32_t index) override;
  void Focus(uint16_t id) override;
  void ReportInvalid(uint16_t id) override;
  bool EditTransport(std::string* address) override;

 private:
  struct Control {
    QPointer<QWidget> widget;  // the control itself
    QPointer<QWidget> holder;  // what the form lays out (the control, or it with its stepper)
    QPointer<QLabel> label;
  };

  void Build(const views::PageTemplate& page);
  QWidget* MakeControl(const views::PageControl& control, QWidget** holder);
  void Notify(uint16_t id, uint16_t code);
  // Steps a number box by `delta` within [lo, hi].
  void Step(uint16_t id, int32_t delta, int32_t lo, int32_t hi);

  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> form_;
  views::PropertyPage* page_;
  std::map<uint16_t, Control> controls_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class PropertyPageElement : public ActiveXElement {
 public:
  static constexpr char kComponent[] = "PropertyPage";

  explicit PropertyPageElement(views::PropertyPageHostDelegate* delegate);
  ~PropertyPageElement() override;

  PropertyPageForm* form() const { return form_.get(); }

 protected:
  void AttachWindow(std::unique_ptr<NativeWindow> window) override;
  void DetachWindow() override;

 private:
  void DropPage();

  views::PropertyPageHostDelegate* delegate_;
  views::PropertyPage* page_ = nullptr;
  std::unique_ptr<PropertyPageForm> form_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Registers the scrolled pane's component and installs the host factory.
void InstallPropertyPages();

}  // namespace ui
