// The scheme view's content element on Qt: a widget host whose component is
// the scheme widget. It makes the component each time its window is
// attached and tells its client; it tells the client before the component
// goes with the window.
//
// Thread contract: the user-interface thread.
#pragma once

#include <QMetaObject>

#include "client/qt/activex_element.h"
#include "client/views/scheme/scheme_host.h"
#include "common/base/sequence_checker.h"

namespace scheme {

class SchemeHostElement : public ui::ActiveXElement {
 public:
  // `blink`: the timer the components blink with (not owned, outlives the
  // element; null: nothing blinks).
  SchemeHostElement(views::SchemeHostClient* client, app::BlinkTimer* blink)
      : client_(client), blink_(blink) {}
  ~SchemeHostElement() override;

 protected:
  void AttachWindow(std::unique_ptr<ui::NativeWindow> window) override;
  void DetachWindow() override;

 private:
  // The component may also go with a window that goes by itself: the
  // client hears of that too, until the element lets go of it.
  void Forget();

  views::SchemeHostClient* const client_;
  app::BlinkTimer* const blink_;
  QMetaObject::Connection component_gone_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Registers the scheme component and puts the host's factory in place for
// the scheme views; once at start.
void InstallSchemeHost();

}  // namespace scheme
