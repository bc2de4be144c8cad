#include "client/qt/application.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

#include "client/qt/canvas.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/key_message.h"

namespace ui {
namespace {

QPalette FixedPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, ToQColor(SystemColor(kColorBtnFace)));
  palette.setColor(QPalette::WindowText, ToQColor(SystemColor(kColorWindowText)));
  palette.setColor(QPalette::Base, ToQColor(SystemColor(kColorWindow)));
  palette.setColor(QPalette::AlternateBase, ToQColor(SystemColor(kColor3DLight)));
  palette.setColor(QPalette::Text, ToQColor(SystemColor(kColorWindowText)));
  palette.setColor(QPalette::Button, ToQColor(SystemColor(kColorBtnFace)));
  palette.setColor(QPalette::ButtonText, ToQColor(SystemColor(kColorBtnText)));
  palette.setColor(QPalette::Highlight, ToQColor(SystemColor(kColorHighlight)));
  palette.setColor(QPalette::HighlightedText, ToQColor(SystemColor(kColorHighlightText)));
  palette.setColor(QPalette::ToolTipBase, ToQColor(SystemColor(kColorInfoBk)));
  palette.setColor(QPalette::ToolTipText, ToQColor(SystemColor(kColorInfoText)));
  palette.setColor(QPalette::Light, ToQColor(SystemColor(kColorBtnHighlight)));
  palette.setColor(QPalette::Mid, ToQColor(SystemColor(kColorBtnShadow)));
  palette.setColor(QPalette::Dark, ToQColor(SystemColor(kColorBtnShadow)));
  palette.setColor(QPalette::Shadow, ToQColor(SystemColor(kColor3DDkShadow)));
  palette.setColor(QPalette::Disabled, QPalette::Text, ToQColor(SystemColor(kColorGrayText)));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, ToQColor(SystemColor(kColorGrayText)));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, ToQColor(SystemColor(kColorGrayText)));
  return palette;
}

// Fusion, with the menu bar's keys of a desktop program: Alt pressed and
// released alone puts the bar into its keyboard mode (letters open the
// menus), and the mnemonics are always underlined.
class MenuKeysStyle : public QProxyStyle {
 public:
  explicit MenuKeysStyle(QStyle* base) : QProxyStyle(base) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_MenuBar_AltKeyNavigation || hint == SH_UnderlineShortcut) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

class Application::QtApp : public QApplication {
 public:
  QtApp(int& argc, char** argv) : QApplication(argc, argv) {}

  // Key events dispatched by the loop meet the thread's message filters
  // first; a key delivered while another is being delivered in the same run
  // (passed on to a parent, forwarded from the window to its focus widget)
  // is not offered again, as on a Windows pump.
  bool notify(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Close) return Close(receiver, event);
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
      return QApplication::notify(receiver, event);
    HostedMessageLoop* loop = HostedMessageLoop::Current();
    if (loop == nullptr) return QApplication::notify(receiver, event);
    if (!loop->in_key_delivery()) {
      const KeyMessage message =
          KeyMessageFromEvent(*static_cast<QKeyEvent*>(event), KeyTarget(receiver));
      if (loop->PreTranslateKey(message)) return true;
      // A filter handed it to its target already (a component that did
      // not take it): not a second time.
      if (loop->key_delivered()) return true;
    }
    HostedMessageLoop::KeyDelivery delivery(loop);
    return QApplication::notify(receiver, event);
  }

  // The loop whose run ends when the last window closes; null: none.
  base::IoMessageLoop* quit_loop = nullptr;

 private:
  // The widget a key is for. A window system's key comes to the native
  // window first, which hands it to its focus widget (or to its own
  // widget): the filters are told of that widget, as a Windows pump names
  // the window with the focus.
  static QObject* KeyTarget(QObject* receiver) {
    auto* window = qobject_cast<QWindow*>(receiver);
    if (window == nullptr) return receiver;
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus->window()->windowHandle() == window) return focus;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->windowHandle() == window) return top;
    }
    return receiver;
  }

  // Qt's own last-window-closed handling works only inside QApplication's
  // exec, which our loop does not use: a window that accepted its close is
  // hidden after the event, so the check for a window left comes after it.
  bool Close(QObject* receiver, QEvent* event) {
    const bool result = QApplication::notify(receiver, event);
    if (quit_loop != nullptr && event->isAccepted() && receiver->isWidgetType() &&
        static_cast<QWidget*>(receiver)->isWindow()) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (quit_loop != nullptr && !AnyWindowShown()) quit_loop->Quit();
          },
          Qt::QueuedConnection);
    }
    return result;
  }

  // A main window or dialog is shown (pop-ups, tooltips and tool windows do
  // not count).
  static bool AnyWindowShown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      const Qt::WindowType kind = widget->windowType();
      if (widget->isVisible() && (kind == Qt::Window || kind == Qt::Dialog)) return true;
    }
    return false;
  }
};

Application::Application(int& argc, char** argv, bool offscreen) {
  if (offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  app_ = std::make_unique<QtApp>(argc, argv);
  // The look never follows the desktop: one style, one palette, one font.
  QApplication::setStyle(new MenuKeysStyle(QStyleFactory::create("Fusion")));
  QApplication::setPalette(FixedPalette());
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  font.setStyleStrategy(QFont::NoAntialias);  // as the canvas draws text
  font.setHintingPreference(QFont::PreferFullHinting);
  font.setKerning(false);
  QApplication::setFont(font);
  SetGraphics(&QtGraphics());
}

Application::~Application() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetGraphics(nullptr);
}

void Application::CloseWindows() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) widget->close();
  }
}

void Application::QuitOnLastWindowClosed(base::IoMessageLoop* loop) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app_->quit_loop = loop;
}

}  // namespace ui
