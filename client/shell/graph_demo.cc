// The graph demo: a stack of two panes over two weeks (25 February to
// 10 March 2024, UTC): a stepped pressure curve with point markers, its
// current value and a value marker in the upper pane; a temperature curve
// with a stretch of invalid points and dashed limits in the lower one; a
// time marker across both and a legend over each plot.
//
// Known pixels (window coordinates): (488, 3) and (488, 380) black (the
// time marker's line in both plots); (5, 80) black (the value marker at 8
// in the upper plot); (1019, 142) the pressure curve's colour (its current
// value's tag); (452, 750) black (the time marker's tag); (100, 374) black
// (the line between the panes); (1010, 760) white.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "client/graph/graph_curve.h"
#include "client/graph/graph_pane_stack.h"
#include "client/graph/graph_plot.h"
#include "client/graph/graph_time_text.h"
#include "client/graph/point_series.h"
#include "client/qt/element_window.h"
#include "client/shell/demo_registry.h"
#include "common/base/string_util.h"

namespace shell {
namespace {

constexpr double kStart = 45347.0;  // 2024-02-25 00:00 UTC
constexpr double kDays = 14;
constexpr ui::Color kPressureColor = 0xFF9E5A1F;     // blue
constexpr ui::Color kTemperatureColor = 0xFF2B39C0;  // red

// Values with one decimal.
class DemoSeries : public graph::PointSeries {
 public:
  using PointSeries::PointSeries;
  std::string FormatValue(double value) override { return base::StringPrintf("%.1f", value); }
};

std::vector<graph::GraphPoint> PressurePoints() {
  std::vector<graph::GraphPoint> points;
  for (int i = 0; i <= kDays * 4; ++i) {
    const double value = 5 + 2.5 * std::sin(i * 0.35) + 0.8 * std::sin(i * 1.7);
    points.push_back({kStart + i * 0.25, std::round(value * 10) / 10, true});
  }
  return points;
}

std::vector<graph::GraphPoint> TemperaturePoints() {
  std::vector<graph::GraphPoint> points;
  for (int i = 0; i <= kDays * 8; ++i) {
    const double value = 40 + 12 * std::sin(i * 0.12) + 4 * std::sin(i * 0.9);
    // Two days without a sensor: invalid points.
    const bool valid = i < 40 || i > 56;
    points.push_back({kStart + i * 0.125, std::round(value * 10) / 10, valid});
  }
  return points;
}

// The legend: a colour swatch and a name per curve.
class Legend : public graph::GraphOverlayElement {
 public:
  struct Entry {
    ui::Color color;
    std::string name;
    bool dotted = false;  // a dotted line instead of a swatch
  };
  Legend(graph::GraphPane* pane, std::vector<Entry> entries)
      : GraphOverlayElement(pane), entries_(std::move(entries)) {
    SetBackground(std::make_unique<ui::SolidBackground>(ui::kWhite));
  }
  void PaintContent(ui::Canvas& canvas) override {
    GraphOverlayElement::PaintContent(canvas);
    canvas.FrameRect(ui::Rect{0, 0, width(), height()}, 0xFF646464);
    int32_t y = 4;
    for (const Entry& entry : entries_) {
      if (entry.dotted) {
        canvas.DrawLine(ui::Pen{entry.color, 1, ui::PenStyle::kDot}, 6, y + 8, 21, y + 8);
      } else {
        canvas.FillRectColor(ui::Rect{6, y + 4, 14, 8}, entry.color);
      }
      canvas.DrawText(entry.name, ui::FontRef(), ui::kBlack, ui::Rect{26, y, width() - 30, 16},
                      ui::kTextSingleLine | ui::kTextVCenter | ui::kTextNoPrefix);
      y += 18;
    }
  }

 private:
  std::vector<Entry> entries_;
};

class GraphDemo : public Demo {
 public:
  GraphDemo() : pressure_(PressurePoints()), temperature_(TemperaturePoints()) {
    window_.Create(nullptr);
    auto* stack = new graph::GraphPaneStack;
    auto* upper = new graph::GraphPane;
    auto* lower = new graph::GraphPane;
    stack->AddPane(upper);
    stack->AddPane(lower);
    stack->time_scale()->SetRange(graph::GraphRange{kStart, kStart + kDays, false, 0});

    // The pressure: stepped with point markers, on a fixed scale of 0 to 10.
    pressure_.SetOwnRange(graph::GraphRange{0, 10, false, 0});
    pressure_.SetCurrentValue(6.5);
    auto* pressure = new graph::GraphCurve;
    pressure->set_flags(graph::GraphCurve::kStepped | graph::GraphCurve::kPointMarkers);
    pressure->set_color(kPressureColor);
    pressure->SetSeries(&pressure_);
    upper->plot()->AddCurve(pressure);
    upper->value_scale()->AddMarker(8);

    // The temperature: a plain line over its own range, limits dashed.
    temperature_.SetLimit(0, 55);
    temperature_.SetLimit(1, 28);
    auto* temperature = new graph::GraphCurve;
    temperature->set_flags(graph::GraphCurve::kAutoRange);
    temperature->set_color(kTemperatureColor);
    temperature->set_width(2);
    temperature->SetSeries(&temperature_);
    lower->plot()->AddCurve(temperature);

    stack->time_scale()->AddMarker(kStart + kDays / 2);

    auto* upper_legend = new Legend(upper, {{kPressureColor, "Давление, МПа"}});
    upper->plot()->AddOverlay(upper_legend);
    upper_legend->SetBounds(ui::Rect{20, 12, 150, 26});
    auto* lower_legend =
        new Legend(lower, {{kTemperatureColor, "Температура, °C"}, {kTemperatureColor, "Нет данных", true}});
    lower->plot()->AddOverlay(lower_legend);
    lower_legend->SetBounds(ui::Rect{20, 12, 150, 44});

    window_.SetContent(stack);
    window_.Show(ui::Size{kDemoWidth, kDemoHeight}, "Graph demo");
  }

 private:
  // The series outlive the window's tree, whose curves show them.
  DemoSeries pressure_;
  DemoSeries temperature_;
  ui::ElementWindow window_;
};

std::unique_ptr<Demo> BuildGraphDemo() { return std::make_unique<GraphDemo>(); }

const bool registered = RegisterDemo("graph", &BuildGraphDemo);

}  // namespace
}  // namespace shell
