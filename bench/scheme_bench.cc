// The scheme component and view at the sizes a big substation has:
// - loading a scheme of 10,000 bound elements, against the bare XML tree of
//   the same bytes (the reader's share of the work);
// - value changes reaching the elements of an open scheme view (1,000 a
//   second is the load to carry): per change, the binding's refresh, the
//   attribute write and the repaint of the element's bounds;
// - a full paint of a 1920x1080 page of 10,000 elements, against plain
//   rectangles of the same number drawn straight with QPainter.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <memory>
#include <set>
#include <string>

#include "bench/offscreen_application.h"
#include "client/qt/scheme/scheme_renderer.h"
#include "client/qt/scheme/scheme_widget.h"
#include "client/scheme/scheme_format.h"
#include "client/views/scheme/scheme_view.h"
#include "client/xml/xml_node.h"
#include "client/xml/xml_reader.h"
#include "common/base/exit_callback.h"
#include "common/base/file_path.h"
#include "testing/item_test_support.h"
#include "testing/test_support.h"

namespace {

constexpr int kElements = 10000;
constexpr int kColumns = 100;
constexpr int kItems = 1000;  // distinct items the elements are bound to

// A 1920x1080 page of 100 x 100 cells, alternately switches, values and
// gauges, each bound to one of kItems TIT or TS items.
std::string BoundScheme() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<scheme title=\"Нагрузка\" width=\"1920\" height=\"1080\">\n";
  for (int i = 0; i < kElements; ++i) {
    const int x = (i % kColumns) * 19;
    const int y = (i / kColumns) * 10;
    const int kind = i % 3;
    const char* names[] = {"switch", "value", "gauge"};
    text += "<element kind=\"" + std::string(names[kind]) + "\" id=\"" + std::to_string(i) +
            "\" key=\"" + std::to_string(i) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
            std::to_string(y) + "\" width=\"17\" height=\"8\" fill=\"#C0C0C0\">";
    text += "<attr name=\"композитный_стиль\" value=\"[]\"/><binding>";
    const std::string item = (kind == 0 ? "TS." : "TIT.") + std::to_string(i % kItems + 1);
    text += "<attr name=\"ключ_привязки\" value=\"" + item + "\"/>";
    if (kind == 0)
      text += "<attr name=\"положение\" value=\"откл;вкл\"/></binding>"
              "<look state=\"вкл\" fill=\"#E00000\"/><look state=\"откл\" fill=\"#00C000\"/>";
    else if (kind == 1)
      text += "<attr name=\"текст\" value=\"\"/></binding>";
    else
      text += "<attr name=\"значение_базовое\" value=\"\"/></binding>";
    text += "</element>\n";
  }
  return text + "</scheme>\n";
}

const std::string& Bytes() {
  static const std::string bytes = BoundScheme();
  return bytes;
}

void BM_LoadBoundScheme(benchmark::State& state) {
  for (auto _ : state) {
    auto document = scheme::ParseScheme(Bytes());
    benchmark::DoNotOptimize(document.get());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_LoadBoundScheme)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes read into a plain XML tree.
void BM_LoadXmlTreeBaseline(benchmark::State& state) {
  for (auto _ : state) {
    xml::Document document;
    xml::Reader reader(Bytes());
    document.Load(reader);
    benchmark::DoNotOptimize(document.first_child());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_LoadXmlTreeBaseline)->Unit(benchmark::kMillisecond);

// An open scheme view of the bound scheme on a shown widget; the items are
// the test MetrixData's, which the benchmark drives.
struct OpenScheme {
  OpenScheme() : folder("scheme_bench"), data_dir("SCADA_DATA_DIR", folder.path().c_str()) {
    EnsureOffscreenApplication();
    std::set<std::string> names;
    for (int i = 1; i <= kItems; ++i) {
      names.insert("TS." + std::to_string(i));
      names.insert("TIT." + std::to_string(i));
    }
    metrix = std::make_unique<model::TestMetrixData>(names);
    std::filesystem::create_directories(folder.path() + "/public");
    std::ofstream(folder.path() + "/public/load.sde", std::ios::binary) << Bytes();
    widget = std::make_unique<scheme::SchemeWidget>();
    widget->resize(1920, 1080);
    widget->show();
    view = std::make_unique<views::SchemeView>(app::ViewContext{.metrix_data = metrix.get()});
    app::WindowDescriptor descriptor(nullptr);
    descriptor.path = "load.sde";
    view->LoadState(descriptor);
    view->OnSchemeComponentCreated(widget.get());
  }
  ~OpenScheme() {
    view.reset();
    widget.reset();
  }

  test_support::ScopedTempDir folder;
  test_support::ScopedEnv data_dir;
  base::ExitCallbackStack exit_stack;
  std::unique_ptr<model::TestMetrixData> metrix;
  std::unique_ptr<scheme::SchemeWidget> widget;
  std::unique_ptr<views::SchemeView> view;
};

// 1,000 changes, each of another item, as one second of load brings them.
void BM_ThousandValueChanges(benchmark::State& state) {
  base::MessagePumpLoop loop;
  OpenScheme open;
  double value = 0;
  for (auto _ : state) {
    value += 1;
    for (int i = 1; i <= kItems; ++i) {
      const bool discrete = i % 2 == 0;
      model::TestItem* item = open.metrix->Get((discrete ? "TS." : "TIT.") + std::to_string(i));
      item->Emit(model::TVQ{discrete ? std::fmod(value, 2) : value + i, 0,
                            static_cast<base::FileTime>(value), 0});
    }
    benchmark::DoNotOptimize(open.widget->TakePaintedRegion());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ThousandValueChanges)->Unit(benchmark::kMillisecond);

QImage& Canvas() {
  static QImage image(1920, 1080, QImage::Format_RGB32);
  return image;
}

void BM_FullPaint1920x1080(benchmark::State& state) {
  EnsureOffscreenApplication();
  auto document = scheme::ParseScheme(Bytes());
  for (auto _ : state) {
    QPainter painter(&Canvas());
    scheme::PaintScheme(painter, *document, QRectF(0, 0, 1920, 1080), false);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FullPaint1920x1080)->Unit(benchmark::kMillisecond);

// The baseline: the background and 10,000 filled, framed rectangles.
void BM_FullPaintRectsBaseline(benchmark::State& state) {
  EnsureOffscreenApplication();
  for (auto _ : state) {
    QPainter painter(&Canvas());
    painter.fillRect(QRect(0, 0, 1920, 1080), Qt::white);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(QColor(0xC0, 0xC0, 0xC0));
    for (int i = 0; i < kElements; ++i)
      painter.drawRect(QRectF((i % kColumns) * 19, (i / kColumns) * 10, 17, 8));
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FullPaintRectsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
