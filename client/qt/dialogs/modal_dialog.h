// The base of the shell's dialogs that are plain Qt dialogs rather than
// tables of controls on the dialog host (a calendar, a tree): built when
// run, shown modal over the owner (the active window when none is given)
// and centred over it, with OK and Cancel at the bottom right. Esc and the
// close box end the dialog with 2, like Cancel; OK calls OnOK, which ends
// it with 1 unless a derived dialog keeps it open.
//
// While it runs, Qt's own nested loop serves input, and the hosted loop's
// timers, sockets and tasks go on; the main window's accelerators stay out
// of it.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/base/sequence_checker.h"

class QWidget;

namespace ui {

class ModalDialog {
 public:
  virtual ~ModalDialog();
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // 1 on OK, 2 on Cancel; -1 when the dialog runs already.
  int32_t RunModal(QWidget* owner);
  void EndModal(int32_t code);

  // The dialog's window while it runs, else null.
  QWidget* window() const;
  // A control by id while the dialog runs (its object name is its id),
  // else null.
  QWidget* GetItem(uint16_t id) const;
  int32_t dialog_id() const { return dialog_id_; }

 protected:
  ModalDialog(int32_t dialog_id, std::string title);

  // Lays the dialog's controls out in `content` (empty, with no layout).
  virtual void Build(QWidget* content) = 0;
  // Fills the controls once they are built.
  virtual void OnInit() {}
  virtual void OnOK() { EndModal(1); }

 private:
  class Window;

  const int32_t dialog_id_;
  const std::string title_;
  std::unique_ptr<Window> window_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
