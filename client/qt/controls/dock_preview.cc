/*
 * Keeps a file-wide pointer to the preview constructed last, which Current() hands out until that
 * preview is destroyed. Place() moves, shows and repaints the window in one call, so a new preview
 * stays hidden until its first Place().
 */
#include "client/qt/controls/dock_preview.h"

#include <QPalette>
#include <QWidget>

namespace ui {

namespace {
QtDockPreview* g_current = nullptr;
constexpr double kOpacity = 150.0 / 255.0;
}  // namespace

QtDockPreview::QtDockPreview() : widget_(new QWidget) {
  widget_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
  widget_->setAttribute(Qt::WA_ShowWithoutActivating);
  widget_->setAttribute(Qt::WA_TransparentForMouseEvents);
  widget_->setFocusPolicy(Qt::NoFocus);
  widget_->setAutoFillBackground(true);
  QPalette palette = widget_->palette();
  palette.setColor(QPalette::Window, QColor(0, 0, 255));
  widget_->setPalette(palette);
  widget_->setWindowOpacity(kOpacity);
  g_current = this;
}

QtDockPreview::~QtDockPreview() {
  // If a newer preview has taken the pointer, it stays.
  if (g_current == this) g_current = nullptr;
  delete widget_;
}

QtDockPreview* QtDockPreview::Current() { return g_current; }

void QtDockPreview::Place(const Rect& r) {
  widget_->setGeometry(r.x, r.y, r.width, r.height);
  widget_->show();
  // repaint() paints at once instead of waiting for the event loop.
  widget_->repaint();
}

std::unique_ptr<DockPreviewWindow> MakeDockPreview() { return std::make_unique<QtDockPreview>(); }

}  // namespace ui
