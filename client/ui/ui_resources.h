// The process-wide cache of the user-interface fonts and of the program's
// built-in PNG images by resource id. Made on first use; its destruction is
// registered with the innermost ExitCallbackStack, and a later Get after it
// went builds a fresh one. Fonts and images live as long as any reference
// to them, so holders may outlive the cache.
//
// Thread contract: the user-interface thread only.
#pragma once

#include <cstdint>
#include <map>

#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"

namespace ui {

class UiResources {
 public:
  static UiResources& Get();

  // 0: the message font; 1: its italic. Throws std::out_of_range for any
  // other index.
  const FontRef& GetFont(int32_t index) const;
  // A reference to the image of the id, loaded on first use. A missing
  // picture is remembered as an empty image and not looked for again.
  ImageRef GetImage(int32_t id);

 private:
  UiResources();
  ~UiResources();

  FontRef message_font_;
  FontRef italic_font_;
  std::map<int32_t, ImageRef> images_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
