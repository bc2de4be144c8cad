/*
 * Hands four function pointers to the controls, which call back through them when they need an
 * editor, a key state, a menu or a preview. Nothing of Qt is created at installation itself.
 */
#include "client/qt/controls/install.h"

#include <QGuiApplication>

#include "client/controls/grid.h"
#include "client/controls/key_state.h"
#include "client/qt/controls/cell_editor.h"
#include "client/qt/controls/command_menu.h"
#include "client/qt/controls/dock_preview.h"
#include "client/ui/key_codes.h"

namespace ui {

namespace {

Element* MakeCellEditor(const std::string& text) {
  auto* editor = new CellEditorElement;
  editor->SetText(text);
  return editor;
}

// queryKeyboardModifiers() asks the window system for the present state, while mouseButtons()
// gives the state as of the last mouse event Qt received. Other keys read as not pressed.
bool QtKeyState(uint32_t key) {
  switch (key) {
    case kKeyShift:
      return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    case kKeyControl:
      return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    case kKeyMenu:
      return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    case kMiddleButtonKey:
      return QGuiApplication::mouseButtons().testFlag(Qt::MiddleButton);
    default:
      return false;
  }
}

}  // namespace

void InstallQtControls() {
  SetCellEditorFactory(&MakeCellEditor);
  SetKeyStateSource(&QtKeyState);
  SetPopupMenuRunner(&RunToolbarPopup);
  SetDockPreviewFactory(&MakeDockPreview);
}

}  // namespace ui
