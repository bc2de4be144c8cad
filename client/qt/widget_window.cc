/*
 * Puts a widget behind the NativeWindow calls of the element tree and follows its lifetime through
 * a Link that the destroyed handler shares. Placing, hiding and focusing read the widget from Link
 * and do nothing once it is gone. When the wrapper goes, it cuts that handler and hands an owned
 * widget to DisposeWidget, which looks at the depth kept by HandlerScope to choose between
 * deleting now and later.
 */
#include "client/qt/widget_window.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <unordered_map>

namespace ui {

namespace {

// How deep each widget is in its own handlers. Keyed by address and never
// followed, so a widget deleted inside its handler leaves no harm behind.
std::unordered_map<const QWidget*, int>& HandlerDepths() {
  static std::unordered_map<const QWidget*, int> depths;
  return depths;
}

}  // namespace

struct WidgetWindow::Link {
  QPointer<QWidget> widget;
  QMetaObject::Connection destroyed;
  std::function<void()> gone;
};

WidgetWindow::WidgetWindow(QWidget* widget, bool owned, bool always_later)
    : link_(new Link), owned_(owned), always_later_(always_later) {
  link_->widget = widget;
  Link* link = link_.get();
  link_->destroyed = QObject::connect(widget, &QObject::destroyed, [link] {
    link->widget = nullptr;
    // The callback may destroy this wrapper: take it out first.
    std::function<void()> gone = std::move(link->gone);
    if (gone) gone();
  });
}

WidgetWindow::~WidgetWindow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Must come before disposal: deleting the widget emits destroyed, which would run the gone
  // callback for a removal the wrapper itself makes, and a deferred delete would reach Link after
  // it is freed.
  QObject::disconnect(link_->destroyed);
  if (owned_ && link_->widget) DisposeWidget(link_->widget, always_later_);
}

QWidget* WidgetWindow::widget() const { return link_->widget; }

void WidgetWindow::set_gone_callback(std::function<void()> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  link_->gone = std::move(callback);
}

QWidget* WidgetWindow::WidgetOf(NativeWindow* window) {
  auto* widget_window = dynamic_cast<WidgetWindow*>(window);
  return widget_window ? widget_window->widget() : nullptr;
}

bool WidgetWindow::IsInHandler(const QWidget* widget) { return HandlerDepths().contains(widget); }

WidgetWindow::HandlerScope::HandlerScope(QWidget* widget) : widget_(widget) {
  ++HandlerDepths()[widget_];
}

WidgetWindow::HandlerScope::~HandlerScope() {
  auto it = HandlerDepths().find(widget_);
  // Scopes can nest: the depth goes 1, 2, 1 and the entry leaves at 0. IsInHandler asks only
  // whether an entry exists, so a zero left behind would still read as inside a handler.
  if (--it->second == 0) HandlerDepths().erase(it);
}

void WidgetWindow::SetParentWindow(NativeWindow* parent) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  parent_ = parent;
  QWidget* widget = link_->widget;
  if (!widget) return;
  QWidget* parent_widget = WidgetOf(parent);
  if (widget->parentWidget() == parent_widget) return;
  widget->hide();
  widget->setParent(parent_widget);
}

void WidgetWindow::Place(const Rect& rect, bool visible) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = link_->widget;
  if (!widget) return;
  if (!visible) {
    Hide();
    return;
  }
  widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
  // Without a parent the widget would open as a top-level window of its own, so it stays hidden
  // until it has one.
  if (widget->parentWidget() && widget->isHidden()) widget->show();
}

void WidgetWindow::Hide() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = link_->widget;
  if (!widget) return;
  widget->hide();
  widget->resize(0, 0);
}

void WidgetWindow::Focus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (QWidget* widget = link_->widget) widget->setFocus(Qt::OtherFocusReason);
}

bool WidgetWindow::HasFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = link_->widget;
  if (!widget) return false;
  QWidget* focus = QApplication::focusWidget();
  return focus && (focus == widget || widget->isAncestorOf(focus));
}

void DisposeWidget(QWidget* widget, bool later) {
  widget->hide();
  if (later || WidgetWindow::IsInHandler(widget)) {
    // Unparented first, so that a parent destroyed in the meantime does not delete the widget
    // while its handler is still running.
    widget->setParent(nullptr);
    widget->deleteLater();
  } else {
    delete widget;
  }
}

}  // namespace ui
