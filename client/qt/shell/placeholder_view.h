// The view of a window type whose own view is not in this program yet: a
// pane that names the type, so that a page that holds such a window still
// shows where it is. It keeps the window's path and state sections as it
// read them and writes them back unchanged, so nothing of the operator's
// page is lost by opening it here.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/app/view_window.h"
#include "common/base/sequence_checker.h"

namespace client {

class PlaceholderView : public app::ViewWindow {
 public:
  explicit PlaceholderView(const app::ViewContext& context);
  ~PlaceholderView() override;

  // "«<type's title>» (тип <id>): нет в этой версии", shown in three lines.
  static std::string TextFor(const app::WindowType& type);
  static std::vector<std::string> LinesFor(const app::WindowType& type);

  void LoadState(const app::WindowDescriptor& descriptor) override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  // The label's text once attached.
  const std::string& text() const { return text_; }

 private:
  class Content;
  std::string text_;
  std::string path_;
  std::vector<app::StateSection> sections_;
  Content* content_ = nullptr;  // owned by the base
  SEQUENCE_CHECKER(sequence_checker_);
};

// The window types whose views the program does not have yet; each gets a
// placeholder. A view registered later for the type replaces it.
const std::vector<int32_t>& PlaceholderViewTypes();
void RegisterPlaceholderViews();

}  // namespace client
