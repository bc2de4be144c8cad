// The element demo: an element tree in its host window with panels, labels,
// a form laid out by a table, theme parts and a text box, at known places
// for the end-to-end test of the test switch.
//
// Known pixels (window coordinates): (5, 5) the button-face colour of the
// content; (30, 30) red (the red panel); (30, 130) blue (the blue panel,
// which a hidden lime panel would cover); (215, 30) the theme's light fill
// (a splitter bar).
#include <memory>

#include "client/qt/edit_element.h"
#include "client/qt/element_window.h"
#include "client/shell/demo_registry.h"
#include "client/ui/element.h"
#include "client/ui/label_element.h"
#include "client/ui/table_layout.h"
#include "client/ui/theme_painter.h"
#include "common/base/message_loop.h"

namespace shell {
namespace {

// Paints one theme part over its whole rectangle.
class ThemePart : public ui::Element {
 public:
  ThemePart(int32_t kind, int32_t state, uint32_t extra)
      : kind_(kind), state_(state), extra_(extra) {}
  void PaintContent(ui::Canvas& canvas) override {
    ui::ThemePainter::Get()->DrawPart(canvas, kind_, state_, ui::Rect{0, 0, width(), height()},
                                      extra_);
  }

 private:
  int32_t kind_;
  int32_t state_;
  uint32_t extra_;
};

ui::Element* Panel(ui::Color color, ui::Rect bounds) {
  auto* panel = new ui::Element;
  panel->SetBackground(std::make_unique<ui::SolidBackground>(color));
  panel->SetBounds(bounds);
  return panel;
}

// The demo's window is the program's main window: closing it ends the run.
class ElementsDemo : public Demo, private ui::ElementWindow::Listener {
 public:
  ElementsDemo() {
    window_.Create(nullptr);
    window_.set_listener(this);
    auto* content = new ui::Element;
    content->SetBackground(
        std::make_unique<ui::SolidBackground>(ui::SystemColor(ui::kColorBtnFace)));

    content->AddChild(Panel(ui::kRed, ui::Rect{20, 20, 180, 80}));
    auto* blue = Panel(ui::kBlue, ui::Rect{20, 120, 180, 80});
    content->AddChild(blue);
    auto* hidden = Panel(ui::kLime, ui::Rect{0, 0, 180, 80});
    blue->AddChild(hidden);
    hidden->SetVisible(false);
    content->AddChild(new ThemePart(ui::ThemePainter::kSplitterVertical, 2, 0));
    content->children().back()->SetBounds(ui::Rect{210, 20, 10, 180});

    // Theme parts in a row.
    struct Part {
      int32_t kind, state;
      uint32_t extra;
      ui::Rect bounds;
    };
    const Part parts[] = {
        {ui::ThemePainter::kTabFrame, 2, 15, ui::Rect{240, 20, 200, 80}},
        {ui::ThemePainter::kTab, 3, 0, ui::Rect{240, 110, 80, 24}},
        {ui::ThemePainter::kTab, 1, 0, ui::Rect{320, 110, 80, 24}},
        {ui::ThemePainter::kHeaderItem, 2, 0, ui::Rect{240, 150, 100, 20}},
        {ui::ThemePainter::kHeaderItem, 3, 0x100, ui::Rect{340, 150, 100, 20}},
        {ui::ThemePainter::kScrollArrowUp, 2, 0, ui::Rect{460, 20, 17, 17}},
        {ui::ThemePainter::kScrollTrackVertical, 2, 0, ui::Rect{460, 37, 17, 60}},
        {ui::ThemePainter::kScrollThumbVertical, 2, 0, ui::Rect{460, 50, 17, 25}},
        {ui::ThemePainter::kScrollArrowDown, 3, 0, ui::Rect{460, 97, 17, 17}},
        {ui::ThemePainter::kToolbarButton, 2, 0, ui::Rect{500, 20, 24, 24}},
    };
    for (const Part& p : parts) {
      auto* part = new ThemePart(p.kind, p.state, p.extra);
      content->AddChild(part);
      part->SetBounds(p.bounds);
    }

    // A form: labels and a text box laid out by a table.
    auto* form = Panel(ui::kWhite, ui::Rect{20, 220, 420, 100});
    content->AddChild(form);
    auto* name = new ui::LabelElement(u"Имя:", ui::LabelElement::kRight);
    auto* note = new ui::LabelElement(u"Подпись во всю ширину формы");
    auto* edit = new ui::EditElement;
    edit->SetText("Насос 1");
    name->SetBounds(ui::Rect{0, 0, 0, 20});
    note->SetBounds(ui::Rect{0, 0, 0, 20});
    edit->SetBounds(ui::Rect{0, 0, 0, 22});
    form->AddChild(name);
    form->AddChild(edit);
    form->AddChild(note);
    auto layout = std::make_unique<ui::TableLayout>(10, 10);
    layout->AddRow(30, &columns_);
    layout->SetCell(name, 0);
    layout->SetCell(edit, 1);
    layout->AddRow(30, &columns_);
    layout->SetCell(note, 0, 2);
    form->SetLayout(std::move(layout));

    window_.SetContent(content);
    window_.Show(ui::Size{kDemoWidth, kDemoHeight}, "Elements demo");
  }

 private:
  // ui::ElementWindow::Listener
  bool OnCommand(int32_t) override { return false; }
  void OnClose() override { base::IoMessageLoop::Current()->Quit(); }

  const ui::TableLayout::ColumnSet columns_{{80, 300}, 8};
  ui::ElementWindow window_;
};

std::unique_ptr<Demo> BuildElementsDemo() { return std::make_unique<ElementsDemo>(); }

const bool registered = RegisterDemo("elements", &BuildElementsDemo);

}  // namespace
}  // namespace shell
