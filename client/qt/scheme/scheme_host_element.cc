#include "client/qt/scheme/scheme_host_element.h"

#include "client/qt/scheme/scheme_widget.h"

namespace scheme {

SchemeHostElement::~SchemeHostElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The component goes later, with the container: the client lets go now.
  if (component_gone_) {
    Forget();
    client_->OnSchemeComponentReleased();
  }
}

void SchemeHostElement::AttachWindow(std::unique_ptr<ui::NativeWindow> window) {
  ActiveXElement::AttachWindow(std::move(window));
  Forget();
  SchemeComponent* component =
      CreateControl(kSchemeComponentName) ? SchemeComponentOf(QueryControl()) : nullptr;
  if (component) {
    static_cast<SchemeWidget*>(QueryControl())->SetBlinkTimer(blink_);
    component_gone_ = QObject::connect(QueryControl(), &QObject::destroyed, [this] {
      Forget();
      client_->OnSchemeComponentReleased();
    });
  }
  client_->OnSchemeComponentCreated(component);
}

void SchemeHostElement::DetachWindow() {
  // The client lets go of the component before its window (and with it
  // the component, later) goes.
  Forget();
  client_->OnSchemeComponentReleased();
  ActiveXElement::DetachWindow();
}

void SchemeHostElement::Forget() {
  if (component_gone_)
    QObject::disconnect(component_gone_);
  component_gone_ = {};
}

void InstallSchemeHost() {
  RegisterSchemeComponent();
  views::SetSchemeHostFactory(
      [](views::SchemeHostClient* client, app::BlinkTimer* blink) -> std::unique_ptr<ui::Element> {
        return std::make_unique<SchemeHostElement>(client, blink);
      });
}

}  // namespace scheme
