// The window that shows where a dragged tab would dock: a frameless,
// translucent blue top-level window that takes neither the focus nor the
// mouse.
#pragma once

#include <memory>

#include "client/controls/dock.h"

class QWidget;

namespace ui {

class QtDockPreview : public DockPreviewWindow {
 public:
  QtDockPreview();
  ~QtDockPreview() override;
  void Place(const Rect& screen_rect) override;
  QWidget* widget() const { return widget_; }
  // The preview shown now, if any (for the tests).
  static QtDockPreview* Current();

 private:
  QWidget* widget_;
};

std::unique_ptr<DockPreviewWindow> MakeDockPreview();

}  // namespace ui
