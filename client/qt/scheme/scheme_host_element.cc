#include "client/qt/scheme/scheme_host_element.h"

#include "client/qt/scheme/scheme_widget.h"

namespace scheme {

void SchemeHostElement::AttachWindow(std::unique_ptr<ui::NativeWindow> window) {
  ActiveXElement::AttachWindow(std::move(window));
  SchemeComponent* component =
      CreateControl(kSchemeComponentName) ? SchemeComponentOf(QueryControl()) : nullptr;
  client_->OnSchemeComponentCreated(component);
}

void SchemeHostElement::DetachWindow() {
  // The client lets go of the component before its window (and with it
  // the component, later) goes.
  client_->OnSchemeComponentReleased();
  ActiveXElement::DetachWindow();
}

void InstallSchemeHost() {
  RegisterSchemeComponent();
  views::SetSchemeHostFactory([](views::SchemeHostClient* client) -> std::unique_ptr<ui::Element> {
    return std::make_unique<SchemeHostElement>(client);
  });
}

}  // namespace scheme
