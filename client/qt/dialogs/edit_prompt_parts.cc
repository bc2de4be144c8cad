/*
 * Gives the app layer its confirmation box and clipboard access as callbacks. Only OK confirms;
 * any other answer counts as a refusal. The clipboard callbacks pass format, bytes and size limit
 * straight on and return Clipboard's own result.
 */
#include "client/qt/dialogs/edit_prompt_parts.h"

#include "client/app/edit_prompts.h"
#include "client/qt/clipboard.h"
#include "client/qt/message_box.h"

namespace ui {

void InstallEditPrompts() {
  app::SetConfirmBox([](const std::string& text, const std::string& caption) {
    return ShowMessageBox(GetMainWindowHandle(), text, caption, MessageBoxKind::kWarning,
                          MessageButtons::kOkCancel) == kAnswerOk;
  });
  app::SetClipboardAccess(
      [](std::string_view format, const std::vector<uint8_t>& bytes) {
        return Clipboard::SetData(format, bytes.data(), bytes.size());
      },
      [](std::string_view format, std::vector<uint8_t>* bytes, size_t limit) {
        return Clipboard::GetData(format, bytes, limit);
      });
}

}  // namespace ui
