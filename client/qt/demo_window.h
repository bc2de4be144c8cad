// A plain top-level window whose content a callback paints through a
// Canvas, over a back buffer of the window's size: what the test switch's
// simple demos show themselves in.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"

namespace ui {

class DemoWindow {
 public:
  using PaintFunction = std::function<void(Canvas& canvas, Size size)>;

  DemoWindow(const std::string& title, Size size, PaintFunction paint);
  ~DemoWindow();
  DemoWindow(const DemoWindow&) = delete;
  DemoWindow& operator=(const DemoWindow&) = delete;

  void Show();

 private:
  class Widget;
  std::unique_ptr<Widget> widget_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
