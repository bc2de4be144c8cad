// NativeWindow over a Qt widget: how the element tree places, shows, hides,
// re-parents and focuses real widgets (the host window of a tree and the
// child widgets of window elements).
//
// An owning WidgetWindow destroys its widget when it goes: at once, or by
// deleteLater while the widget is inside one of its own event handlers (a
// widget that closes itself from its handler). Either way the widget is
// hidden and unparented at once. A widget destroyed by someone else (its
// parent going) is noticed: the wrapper forgets it and tells its owner
// through the gone callback.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <memory>

#include "client/ui/native_window.h"
#include "common/base/sequence_checker.h"

class QWidget;

namespace ui {

class WidgetWindow : public NativeWindow {
 public:
  // owned: the wrapper destroys the widget when it goes; always_later:
  // always by deleteLater (containers of other code's widgets, whose
  // handlers it cannot see).
  WidgetWindow(QWidget* widget, bool owned, bool always_later = false);
  ~WidgetWindow() override;
  WidgetWindow(const WidgetWindow&) = delete;
  WidgetWindow& operator=(const WidgetWindow&) = delete;

  // The widget of a window made by this layer; null for null, or when the
  // widget is gone.
  static QWidget* WidgetOf(NativeWindow* window);

  QWidget* widget() const;
  // Called once when the widget is destroyed by someone else.
  void set_gone_callback(std::function<void()> callback);
  // The widget is inside one of its own event handlers (counted by widgets
  // that cooperate, see HandlerScope); it then goes by deleteLater.
  static bool IsInHandler(const QWidget* widget);

  // Marks a widget as inside one of its event handlers while it lives.
  class HandlerScope {
   public:
    explicit HandlerScope(QWidget* widget);
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

   private:
    QWidget* widget_;
  };

  NativeWindow* GetParentWindow() override { return parent_; }
  void SetParentWindow(NativeWindow* parent) override;
  void Place(const Rect& rect, bool visible) override;
  void Hide() override;
  void Focus() override;
  bool HasFocus() override;

 private:
  struct Link;
  std::unique_ptr<Link> link_;
  bool owned_;
  bool always_later_;
  NativeWindow* parent_ = nullptr;  // compared only, never followed
  SEQUENCE_CHECKER(sequence_checker_);
};

// Destroys a widget now, or by deleteLater while it is inside one of its
// own handlers (or always when later is true); hidden at once either way,
// and unparented when it waits.
void DisposeWidget(QWidget* widget, bool later = false);

}  // namespace ui
