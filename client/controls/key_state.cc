/*
 * One process-wide function pointer answers each key query, so swapping it changes the result for
 * every caller at once.
 */
#include "client/controls/key_state.h"

namespace ui {

namespace {
KeyStateSource g_source = nullptr;
}  // namespace

KeyStateSource SetKeyStateSource(KeyStateSource source) {
  KeyStateSource old = g_source;
  g_source = source;
  return old;
}

bool IsKeyHeld(uint32_t key) { return g_source != nullptr && g_source(key); }

}  // namespace ui
