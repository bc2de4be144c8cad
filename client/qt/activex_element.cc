#include "client/qt/activex_element.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <map>

#include "client/qt/hosted_loop.h"
#include "client/qt/widget_window.h"
#include "client/ui/focus_tracker.h"

namespace ui {

namespace {

std::map<std::string, ComponentFactory>& Components() {
  static std::map<std::string, ComponentFactory> components;
  return components;
}

// The container of a component: the component fills it.
class Container : public QWidget {
 public:
  explicit Container(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }
};

// The Qt key of a toolkit key code, for handing a key on to a component.
int QtKeyOf(uint32_t code) {
  for (int k : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space,
                Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_Left,
                Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Insert, Qt::Key_Delete,
                Qt::Key_Menu, Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt}) {
    if (KeyCodeFromQt(k) == code) return k;
  }
  // Letters, digits and function keys share the numbers' order.
  for (int k :
       {static_cast<int>(Qt::Key_A), static_cast<int>(Qt::Key_0), static_cast<int>(Qt::Key_F1)}) {
    const uint32_t first = KeyCodeFromQt(k);
    if (code >= first && code < first + (k == Qt::Key_A ? 26u : k == Qt::Key_0 ? 10u : 24u))
      return k + static_cast<int>(code - first);
  }
  return Qt::Key_unknown;
}

}  // namespace

void RegisterComponent(const std::string& name, ComponentFactory factory) {
  Components()[name] = std::move(factory);
}

void UnregisterComponent(const std::string& name) { Components().erase(name); }

// The two filters of the element: a message filter of the thread's loop
// for keys, and an event filter of the application for clicks.
class ActiveXElement::Filters : public QObject, public MessageFilter {
 public:
  explicit Filters(ActiveXElement* element) : element_(element) {
    if ((loop_ = HostedMessageLoop::Current())) loop_->AddMessageFilter(this);
    qApp->installEventFilter(this);
  }
  ~Filters() override {
    qApp->removeEventFilter(this);
    if (loop_) loop_->RemoveMessageFilter(this);
  }

  QPointer<QWidget> container;
  QPointer<QWidget> control;

  bool Inside(QObject* object) const {
    if (!container || !object || !object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    return widget == container || container->isAncestorOf(widget);
  }

  // Keys for the component go to it first, whatever the other filters
  // would make of them; the loop then delivers them no more.
  bool PreTranslateMessage(const KeyMessage& message) override {
    if (!Inside(message.target)) return false;
    QPointer<QObject> target = message.target;
    Qt::KeyboardModifiers modifiers;
    if (message.modifiers & kModifierShift) modifiers |= Qt::ShiftModifier;
    if (message.modifiers & kModifierControl) modifiers |= Qt::ControlModifier;
    if (message.modifiers & kModifierAlt) modifiers |= Qt::AltModifier;
    const QString text = message.character ? QString::fromUcs4(&message.character, 1) : QString();
    QKeyEvent event(message.kind == KeyMessage::kKeyUp ? QEvent::KeyRelease : QEvent::KeyPress,
                    QtKeyOf(message.key), modifiers, text, message.auto_repeat);
    HostedMessageLoop::KeyDelivery delivery(loop_);
    QCoreApplication::sendEvent(target, &event);
    return true;
  }

  // A click into the component moves the tree's focus to the element.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        Inside(watched)) {
      if (HostWindow* host = element_->GetHost()) host->GetFocusTracker()->SetFocus(element_);
    }
    return false;
  }

 private:
  ActiveXElement* element_;
  HostedMessageLoop* loop_ = nullptr;
};

ActiveXElement::ActiveXElement() = default;

ActiveXElement::~ActiveXElement() {
  filters_.reset();  // removed once, before the container goes
  DestroyWindow();
}

void ActiveXElement::CreateWindow(NativeWindow* parent) {
  // Added once, however often the container is made.
  if (!filters_) filters_ = std::make_unique<Filters>(this);
  auto* container = new Container(WidgetWindow::WidgetOf(parent));
  container->setGeometry(0, 0, 0, 0);
  filters_->container = container;
  // The component's handlers may delete the element: the container goes
  // by deleteLater.
  auto window = std::make_unique<WidgetWindow>(container, true, /*always_later=*/true);
  window->SetParentWindow(parent);
  window->set_gone_callback([this] { WindowElement::DetachWindow(); });
  AttachWindow(std::move(window));
}

bool ActiveXElement::CreateControl(const std::string& name) {
  QWidget* container = QueryHost();
  if (!container) return false;
  auto it = Components().find(name);
  if (it == Components().end()) return false;
  QWidget* control = it->second(container);
  if (!control) return false;
  if (filters_->control && filters_->control != control)
    DisposeWidget(filters_->control, /*later=*/true);
  filters_->control = control;
  control->setParent(container);
  container->layout()->addWidget(control);
  control->show();
  return true;
}

QWidget* ActiveXElement::QueryHost() const { return WidgetWindow::WidgetOf(window()); }

QWidget* ActiveXElement::QueryControl() const {
  return filters_ && QueryHost() ? filters_->control.data() : nullptr;
}

}  // namespace ui
