// The canvas demo: fills, a frame, a gradient, lines and text at known
// places, for the end-to-end test of the test switch.
#include <memory>

#include "client/qt/demo_window.h"
#include "client/shell/demo_registry.h"
#include "client/ui/canvas.h"
#include "client/ui/ui_resources.h"

namespace shell {
namespace {

void PaintCanvasDemo(ui::Canvas& canvas, ui::Size size) {
  canvas.FillRectColor(ui::Rect{0, 0, size.width, size.height}, ui::SystemColor(ui::kColorBtnFace));
  canvas.FillRectColor(ui::Rect{10, 10, 100, 50}, ui::kRed);
  canvas.FrameRect(ui::Rect{10, 70, 100, 50}, ui::kBlue);
  canvas.FillGradient(ui::kWhite, ui::Rect{120, 10, 100, 110}, ui::kBlack);
  canvas.DrawLine(ui::kGreen, 10, 130, 210, 130);
  canvas.DrawText("Холст: заливки, рамка, градиент", ui::UiResources::Get().GetFont(0), ui::kBlack,
                  ui::Rect{10, 140, 400, 20}, ui::kTextSingleLine | ui::kTextNoPrefix);
}

class CanvasDemo : public Demo {
 public:
  CanvasDemo() : window_("Canvas demo", ui::Size{kDemoWidth, kDemoHeight}, &PaintCanvasDemo) {
    window_.Show();
  }

 private:
  ui::DemoWindow window_;
};

std::unique_ptr<Demo> BuildCanvasDemo() { return std::make_unique<CanvasDemo>(); }

const bool registered = RegisterDemo("canvas", &BuildCanvasDemo);

}  // namespace
}  // namespace shell
