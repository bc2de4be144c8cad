/*
 * Keeps the objects listener and the current objects view as two process-wide pointers behind free
 * functions; neither is owned, and both are null until set.
 */
#include "client/app/current_objects.h"

namespace app {
namespace {

ObjectsListener* g_listener = nullptr;
ViewWindow* g_view = nullptr;

}  // namespace

void SetObjectsListener(ObjectsListener* listener) { g_listener = listener; }

void RemoveObjectsListener(ObjectsListener* listener) {
  if (g_listener == listener) g_listener = nullptr;
}

ObjectsListener* GetObjectsListener() { return g_listener; }

void SetCurrentObjectsView(ViewWindow* view) { g_view = view; }

ViewWindow* GetCurrentObjectsView() { return g_view; }

}  // namespace app
