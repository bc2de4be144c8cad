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

// The container of a component: the component fills it. While a key is
// being offered to the component, a key that reaches the container was not
// taken inside it: the container notes that and stops it there.
class Container : public QWidget {
 public:
  explicit Container(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }

  // Offers the key to the target inside; true when something there took it.
  bool Offer(QObject* target, QKeyEvent* event) {
    offering_ = true;
    unclaimed_ = false;
    QCoreApplication::sendEvent(target, event);
    offering_ = false;
    return event->isAccepted() && !unclaimed_;
  }

 protected:
  bool event(QEvent* event) override {
    const QEvent::Type type = event->type();
    if (offering_ && (type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
      unclaimed_ = true;
      event->accept();
      return true;
    }
    return QWidget::event(event);
  }

 private:
  bool offering_ = false;
  bool unclaimed_ = false;
};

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

  QPointer<Container> container;
  QPointer<QWidget> control;

  bool Inside(QObject* object) const {
    if (!container || !object || !object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    return widget == container || container->isAncestorOf(widget);
  }

  // Keys for the component go to it first, as they came (native data and
  // keypad flag kept), whatever the other filters would make of them. A
  // key it takes is consumed; one it does not take goes on to the other
  // filters (the frame's accelerators), and the loop does not deliver it
  // to the component a second time.
  bool PreTranslateMessage(const KeyMessage& message) override {
    if (!Inside(message.target)) return false;
    QPointer<Container> keep = container;
    std::unique_ptr<QKeyEvent> event = KeyEventFromMessage(message);
    bool taken;
    {
      HostedMessageLoop::KeyDelivery delivery(loop_);
      taken = keep->Offer(message.target, event.get());
    }
    if (!taken && loop_) loop_->MarkKeyDelivered();
    return taken;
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
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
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
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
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

QWidget* ActiveXElement::QueryHost() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return WidgetWindow::WidgetOf(window());
}

QWidget* ActiveXElement::QueryControl() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return filters_ && QueryHost() ? filters_->control.data() : nullptr;
}

}  // namespace ui
