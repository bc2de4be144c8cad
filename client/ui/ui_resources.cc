/*
 * Builds the two fonts when the cache is made and loads images one at a time as they are asked
 * for. Get builds the instance and registers its deletion in the same step.
 */
#include "client/ui/ui_resources.h"

#include <stdexcept>

#include "common/base/exit_callback.h"

namespace ui {
namespace {

UiResources* g_ui_resources = nullptr;

}  // namespace

UiResources::UiResources()
    : message_font_(CreateMessageFont(false)), italic_font_(CreateMessageFont(true)) {}

UiResources::~UiResources() = default;

UiResources& UiResources::Get() {
  if (g_ui_resources == nullptr) {
    g_ui_resources = new UiResources;
    // Without a stack (a tool that made none) the cache lives until exit.
    base::RegisterExitCallback([] {
      delete g_ui_resources;
      // Cleared so that the next Get builds and registers anew instead of returning the deleted
      // object.
      g_ui_resources = nullptr;
    });
  }
  return *g_ui_resources;
}

const FontRef& UiResources::GetFont(int32_t index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (index == 0) return message_font_;
  if (index == 1) return italic_font_;
  throw std::out_of_range("");
}

ImageRef UiResources::GetImage(int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = images_.find(id);
  // A failed load is stored too, so each id is loaded once per cache.
  if (it == images_.end()) it = images_.emplace(id, LoadPngResource(id)).first;
  return it->second;
}

}  // namespace ui
