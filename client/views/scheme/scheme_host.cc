/*
 * Keeps one process-wide factory, set from outside, and calls it to make host elements; while the
 * stored function is empty, callers get null.
 */
#include "client/views/scheme/scheme_host.h"

#include "client/ui/element.h"

namespace views {
namespace {

SchemeHostFactory& Factory() {
  static SchemeHostFactory factory;
  return factory;
}

}  // namespace

void SetSchemeHostFactory(SchemeHostFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<ui::Element> MakeSchemeHost(SchemeHostClient* client, app::BlinkTimer* blink) {
  return Factory() ? Factory()(client, blink) : nullptr;
}

}  // namespace views
