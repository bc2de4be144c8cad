// Loading and saving the operator's profile of 50 pages of 20 windows (two
// or three state sections each, a split tree per page), against the XML
// reader and writer alone on the same document (the baselines: the same
// text parsed into the same tree, the same tree written to text), so the
// ratios are what the pages cost on top of the XML.
#include <benchmark/benchmark.h>

#include <string>

#include "client/app/profile_store.h"
#include "client/xml/xml_node.h"
#include "client/xml/xml_reader.h"
#include "client/xml/xml_writer.h"
#include "testing/test_support.h"

namespace {

constexpr int kPages = 50;
constexpr int kWindowsPerPage = 20;

void FillProfile(app::ProfileStore* store) {
  static const int32_t kTypes[] = {270, 104, 150, 123, 112, 106};
  for (int p = 1; p <= kPages; ++p) {
    app::Page page(p);
    page.title = "Подстанция " + std::to_string(p);
    for (int w = 0; w < kWindowsPerPage; ++w) {
      app::WindowDescriptor window(app::FindWindowType(kTypes[w % std::size(kTypes)]));
      window.title = "Окно " + std::to_string(w);
      window.width = 620;
      window.height = 400;
      app::StateSection& item = window.AddSection("Item");
      item.SetValue("path", "TIT." + std::to_string(p * 100 + w));
      item.SetInt("dots", 0);
      app::StateSection& column = window.AddSection("Col");
      column.SetInt("ix", 1);
      column.SetInt("width", 120);
      if (w % 2 == 0) window.AddSection("TimeScale").SetValue("span", "0:05:00");
      page.AddWindow(window);
    }
    page.centre.MakeSplit(false);
    page.centre.position = 30;
    page.centre.pane2->MakeSplit(true);
    for (int w = 0; w < kWindowsPerPage; ++w) {
      app::SplitCell* cell = w < 6 ? page.centre.pane1.get()
                             : w < 13 ? page.centre.pane2->pane1.get()
                                      : page.centre.pane2->pane2.get();
      cell->window_ids.push_back(page.windows[w].id);
    }
    page.centre.pane2->pane1->central = true;
    store->pages.insert_or_assign(p, std::move(page));
  }
}

const std::string& ProfileText() {
  static const std::string text = [] {
    app::ProfileStore store;
    FillProfile(&store);
    return store.SaveText();
  }();
  return text;
}

void BM_ProfileLoad(benchmark::State& state) {
  const std::string& text = ProfileText();
  for (auto _ : state) {
    app::ProfileStore store;
    benchmark::DoNotOptimize(store.LoadText(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ProfileLoad)->Unit(benchmark::kMillisecond);

void BM_XmlParseBaseline(benchmark::State& state) {
  const std::string& text = ProfileText();
  for (auto _ : state) {
    xml::Document document;
    xml::Reader reader(text);
    document.Load(reader);
    benchmark::DoNotOptimize(document.FirstElement());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlParseBaseline)->Unit(benchmark::kMillisecond);

void BM_ProfileSave(benchmark::State& state) {
  app::ProfileStore store;
  FillProfile(&store);
  for (auto _ : state) {
    std::string text = store.SaveText();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ProfileSave)->Unit(benchmark::kMillisecond);

void BM_XmlWriteBaseline(benchmark::State& state) {
  xml::Document document;
  xml::Reader reader(ProfileText());
  document.Load(reader);
  for (auto _ : state) {
    std::string text;
    xml::Writer writer(&text);
    document.Save(writer);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_XmlWriteBaseline)->Unit(benchmark::kMillisecond);

// The whole of Save: the text, the temporary file, fsync and rename.
void BM_ProfileSaveToFile(benchmark::State& state) {
  test_support::ScopedTempDir dir("profile_bench");
  test_support::ScopedEnv data_dir("SCADA_DATA_DIR", dir.path().c_str());
  app::ProfileStore store;
  FillProfile(&store);
  for (auto _ : state) benchmark::DoNotOptimize(store.Save());
}
BENCHMARK(BM_ProfileSaveToFile)->Unit(benchmark::kMillisecond);

}  // namespace
