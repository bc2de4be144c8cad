// Exporting 100,000 rows of eight texts to a workbook:
//  - BM_ExcelExport: ExcelExport with its checks, the block of texts, the
//    temporary file and its naming;
//  - BM_LibxlsxwriterDirect: the baseline: the same cells written with
//    libxlsxwriter straight into a file of the same folder.
// Both count rows; compare items_per_second.
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "client/views/export/excel_export.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 8;

// The column indexes an array of eight texts, so it must stay in 0..7 and kColumns must match the
// array. Only column 1 varies with the row: row 7 gives "7 15.12.2026 07:05:00.123". The other
// columns repeat on every row, and the last two are empty.
std::string Text(int row, int column) {
  static const char* const kTexts[] = {"50", "15.12.2026 07:05:00.123", "Насосная : Насос",
                                       "12,5 кВ", "Выход за верхнюю границу", "root", "", ""};
  return column == 1 ? std::to_string(row) + " " + kTexts[column] : kTexts[column];
}

// Goes one level deep: std::filesystem::remove throws on a subfolder that still has contents.
void ClearFolder(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove(entry.path());
}

void BM_ExcelExport(benchmark::State& state) {
  test_support::ScopedTempDir folder("excel_bench");
  for (auto _ : state) {
    ExcelExport block;
    std::string error, path;
    if (!block.SetCells(kRows, kColumns, &error)) state.SkipWithError(error.c_str());
    // Put counts rows and columns from 1: the headings take row 1, so data row r goes to r + 2 and
    // column c to c + 1.
    for (int c = 0; c < kColumns; ++c) block.Put(1, c + 1, "Колонка");
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) block.Put(r + 2, c + 1, Text(r, c));
    }
    if (!block.Write(folder.path(), "Журнал", &path, &error)) state.SkipWithError(error.c_str());
    // Deleting the workbook is kept off the clock, and stops files piling up from pass to pass.
    state.PauseTiming();
    ClearFolder(folder.path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ExcelExport)->Unit(benchmark::kMillisecond);

void BM_LibxlsxwriterDirect(benchmark::State& state) {
  test_support::ScopedTempDir folder("excel_bench");
  const std::string path = folder.path() + "/direct.xlsx";
  for (auto _ : state) {
    lxw_workbook* workbook = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    for (int c = 0; c < kColumns; ++c) worksheet_write_string(sheet, 0, c, "Колонка", nullptr);
    for (int r = 0; r < kRows; ++r) {
      // libxlsxwriter counts from 0, so the headings are row 0 and data row r is r + 1. Text() is
      // called inside the timed loop here as in BM_ExcelExport, so both pay for building the
      // strings.
      for (int c = 0; c < kColumns; ++c) {
        const std::string text = Text(r, c);
        // Six of the eight cells in a row are written, the two empty ones being skipped.
        if (!text.empty()) worksheet_write_string(sheet, r + 1, c, text.c_str(), nullptr);
      }
    }
    // Closing assembles the file and frees the workbook, so it belongs in the timed part, and
    // neither workbook nor sheet may be used afterwards.
    if (workbook_close(workbook) != LXW_NO_ERROR) state.SkipWithError("close");
    state.PauseTiming();
    ClearFolder(folder.path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LibxlsxwriterDirect)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace views
