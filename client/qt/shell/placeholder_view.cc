/*
 * Registers one shared creator for a list of window types and shows, for each such window, a pane
 * of three centred lines naming its type. The constructor makes the pane, so LoadState can fill it
 * at once. LoadState copies the descriptor's path and sections, and SaveState writes those copies
 * back; a save with no load before it would therefore write both empty.
 */
#include "client/qt/shell/placeholder_view.h"

#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/ui/label_element.h"
#include "common/base/string_util.h"

namespace client {

// A white pane with the text's lines at its top, centred: narrow panes
// (the edges of a page) show them whole.
class PlaceholderView::Content : public ui::Element {
 public:
  static constexpr int32_t kLineHeight = 18;

  Content() { SetBackground(std::make_unique<ui::SolidBackground>(ui::kWhite)); }
  void SetLines(const std::vector<std::string>& lines) {
    for (ui::LabelElement* label : labels_) delete label;
    labels_.clear();
    for (const std::string& line : lines) {
      labels_.push_back(new ui::LabelElement(base::NarrowToWide(line.data(), line.size()),
                                             ui::LabelElement::kCenter));
      AddChild(labels_.back());
    }
    Layout();
    Invalidate();
  }
  void Layout() override {
    // Runs on each resize too, as the labels take the full width. The tops of three lines are 16,
    // 34 and 52, so the text ends at 70.
    for (size_t i = 0; i < labels_.size(); ++i)
      labels_[i]->SetBounds(ui::Rect{0, 16 + static_cast<int32_t>(i) * kLineHeight, width(), kLineHeight});
  }

 private:
  std::vector<ui::LabelElement*> labels_;  // children
};

PlaceholderView::PlaceholderView(const app::ViewContext& context) : ViewWindow(context) {
  auto content = std::make_unique<Content>();
  // Taken before the move below, which leaves the unique_ptr null.
  content_ = content.get();
  SetContentElement(std::move(content));
}

PlaceholderView::~PlaceholderView() = default;

std::vector<std::string> PlaceholderView::LinesFor(const app::WindowType& type) {
  return {std::string("«") + type.title + "»", "тип " + std::to_string(type.id),
          "нет в этой версии"};
}

std::string PlaceholderView::TextFor(const app::WindowType& type) {
  // Indexed by position: LinesFor must keep returning title, type and notice in this order.
  const std::vector<std::string> lines = LinesFor(type);
  return lines[0] + " (" + lines[1] + "): " + lines[2];
}

void PlaceholderView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  path_ = descriptor.path;
  sections_ = descriptor.sections;
  // Without a type the pane stays blank, but the path and sections are already copied and survive
  // a save.
  if (descriptor.type == nullptr) return;
  text_ = TextFor(*descriptor.type);
  content_->SetLines(LinesFor(*descriptor.type));
}

void PlaceholderView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  descriptor.path = path_;
  descriptor.sections = sections_;
}

const std::vector<int32_t>& PlaceholderViewTypes() {
  // Built on the first call and kept, so the window types are read only once.
  static const std::vector<int32_t> types = [] {
    std::vector<int32_t> list = {270, 122, 123, 150, 149, 121, 108, 124,
                                 125, 179, 104, 114, 112, 106};
    // And every kind of configuration editing.
    for (const app::WindowType& type : app::WindowTypes()) {
      if (type.Has(app::WindowType::kNeedsConfigureRight)) list.push_back(type.id);
    }
    return list;
  }();
  return types;
}

void RegisterPlaceholderViews() {
  for (int32_t type : PlaceholderViewTypes())
    app::RegisterViewCreator(type, [](const app::ViewContext& context) {
      return std::make_unique<PlaceholderView>(context);
    });
}

}  // namespace client
