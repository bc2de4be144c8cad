/*
 * Writes real workbooks into a temporary folder and reads them back with Python, so cells are
 * judged by what a reader of the file sees. TextModel supplies grid rows, while ScopedOpener plays
 * the desktop program and so decides between kDone and kSaved. The opener is shared by the whole
 * process and is reset when a ScopedOpener dies; a test that creates none therefore expects kSaved
 * after a good export. The refusal tests check return values, messages and an empty folder
 * instead.
 */
#include "client/views/export/excel_export.h"

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/app/desktop_file.h"
#include "client/controls/grid.h"
#include "gtest/gtest.h"
#include "common/model/tvq.h"
#include "nlohmann/json.hpp"
#include "client/views/export/workbook_test_support.h"
#include "testing/test_support.h"

namespace views {
namespace {

// The order of a directory listing is unspecified, so callers compare a single name or a count,
// not a longer list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// Rows of texts, as a journal's model gives them.
class TextModel : public ui::GridModel {
 public:
  // The row count is read from rows_, the member, because the parameter of the same name has been
  // moved from by then.
  explicit TextModel(std::vector<std::vector<std::string>> rows) : rows_(std::move(rows)) {
    SetRowCount(static_cast<int32_t>(rows_.size()));
  }
  // Nothing is bounds-checked here: each row must have a text for every exported column, eight of
  // them with EightColumns.
  void GetCell(ui::GridCellInfo& info) override {
    info.text = rows_[info.row][info.column];
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The desktop's opener while it lives: it takes every file (or none) and
// keeps the paths it was given.
class ScopedOpener {
 public:
  explicit ScopedOpener(bool takes) {
    // The callback holds `this`, so the object must stay in place until the destructor takes the
    // opener back.
    app::SetDesktopFileOpener([this, takes](const std::string& path) {
      opened.push_back(path);
      return takes;
    });
  }
  ~ScopedOpener() { app::SetDesktopFileOpener(nullptr); }
  std::vector<std::string> opened;
};

// Titles count from 1 and model columns from 0: "Колонка 1" shows model column 0, "Колонка 8"
// column 7.
std::vector<ExportColumn> EightColumns() {
  std::vector<ExportColumn> columns;
  for (int c = 0; c < 8; ++c) columns.push_back({"Колонка " + std::to_string(c + 1), c});
  return columns;
}

TEST(ExcelExportTest, TextsStayEqualStrings) {
  test_support::ScopedTempDir folder("excel_export");
  ASSERT_FALSE(folder.path().empty());
  // Texts a sheet would take for formulas or that need escaping.
  const std::vector<std::string> texts = {
      "=1+1", "+79001234567", "@SUM(A1:A2)", "-2", "Авария насоса №3", "две\nстроки",
      "<tag> & \"кавычки\"", "  пробелы  ", "=HYPERLINK(\"http://x\")", "TS.1"};
  std::vector<std::vector<std::string>> rows;
  // Six empty texts lie between the tested one and the "x", which makes the used range reach the
  // eighth column.
  for (const std::string& text : texts) rows.push_back({text, "", "", "", "", "", "", "x"});
  TextModel model(rows);
  ScopedOpener desktop(true);

  const ExportOutcome outcome = ExportGridTexts(model, EightColumns(), folder.path(), "Журнал");
  ASSERT_EQ(outcome.kind, ExportOutcome::kDone) << outcome.message;
  EXPECT_TRUE(outcome.message.empty());
  // One call with the final name: the desktop must not be given the temporary file.
  EXPECT_EQ(desktop.opened, std::vector<std::string>{outcome.path});
  // The workbook is alone in the folder, so the temporary file is gone as well.
  EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{
                                        std::filesystem::path(outcome.path).filename().string()});

  const nlohmann::json book = ReadWorkbookBack(outcome.path);
  // The title row adds one: ten texts give eleven rows.
  ASSERT_EQ(book["rows"].size(), texts.size() + 1);
  EXPECT_EQ(book["rows"][0][0][0], "Колонка 1");
  EXPECT_EQ(book["rows"][0][7][0], "Колонка 8");
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(book["rows"][i + 1][0][0], texts[i]);
    // openpyxl reports "s" for a string; a cell stored as a formula would come back as "f".
    EXPECT_EQ(book["rows"][i + 1][0][1], "s");
    EXPECT_TRUE(book["rows"][i + 1][1][0].is_null());  // empty texts stay blank
  }
}

TEST(ExcelExportTest, DatesAndNumbersAreTypedCells) {
  test_support::ScopedTempDir folder("excel_export");
  ExcelExport block;
  std::string error;
  // Two data rows and the titles make sheet rows 1 to 3, with columns 1 to 3; row 4 and column 4
  // used below lie just outside.
  ASSERT_TRUE(block.SetCells(2, 3, &error)) << error;
  block.Put(1, 1, "Время");
  // 2024-03-05 10:00:00.123 and 1 January 1900, the first date a sheet
  // holds; what it cannot hold stays blank.
  EXPECT_TRUE(block.PutDate(2, 1, 45356 + (10 * 3600 + 0.123) / 86400));
  EXPECT_TRUE(block.PutNumber(2, 2, -2.5));
  EXPECT_TRUE(block.PutNumber(2, 3, 1e300));
  EXPECT_TRUE(block.PutDate(3, 1, 2));
  // Day 0 is 1899-12-30, before the first date a sheet holds. The call still returns true, as the
  // result only tells whether the cell is in the block.
  EXPECT_TRUE(block.PutDate(3, 2, 0));
  EXPECT_TRUE(block.PutNumber(3, 3, model::kNoValue));
  EXPECT_FALSE(block.PutDate(4, 1, 45356));
  EXPECT_FALSE(block.PutNumber(2, 4, 1));
  ScopedOpener desktop(true);
  const ExportOutcome outcome = ExportBlock(block, folder.path(), "Времена и значения");
  ASSERT_EQ(outcome.kind, ExportOutcome::kDone) << outcome.message;

  const nlohmann::json book = ReadWorkbookBack(outcome.path);
  EXPECT_EQ(book["range"], "A1:C3");
  const nlohmann::json& rows = book["rows"];
  // The JSON arrays count from 0 and the block from 1, so rows[1][0] is the cell put at row 2,
  // column 1.
  EXPECT_EQ(rows[1][0], nlohmann::json({"2024-03-05T10:00:00.123000", "d"}));
  EXPECT_EQ(rows[1][1], nlohmann::json({-2.5, "n"}));
  EXPECT_EQ(rows[1][2], nlohmann::json({1e300, "n"}));
  EXPECT_EQ(rows[2][0], nlohmann::json({"1900-01-01T00:00:00", "d"}));
  EXPECT_TRUE(rows[2][1][0].is_null());
  EXPECT_TRUE(rows[2][2][0].is_null());
}

TEST(ExcelExportTest, RowsGiveTheirRange) {
  struct Case {
    int rows;
    const char* range;
  };
  for (const Case& c : {Case{1, "A1:H2"}, Case{3, "A1:H4"}}) {
    SCOPED_TRACE(c.range);
    test_support::ScopedTempDir folder("excel_export");
    std::vector<std::vector<std::string>> rows(
        c.rows, std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"});
    TextModel model(rows);
    const ExportOutcome outcome = ExportGridTexts(model, EightColumns(), folder.path(), "Журнал");
    // No opener is installed in this test, hence kSaved although the file was written.
    ASSERT_EQ(outcome.kind, ExportOutcome::kSaved);
    const nlohmann::json book = ReadWorkbookBack(outcome.path);
    EXPECT_EQ(book["range"], c.range);
    // Index 0 is the title row, so c.rows is the index of the last data row.
    EXPECT_EQ(book["rows"][c.rows][7][0], "8");
  }
}

// Without a desktop that opens it, the operator learns where the file is.
TEST(ExcelExportTest, AFileTheDesktopDoesNotOpenIsNamed) {
  test_support::ScopedTempDir folder("excel_export");
  TextModel model({{"a", "b", "c", "d", "e", "f", "g", "h"}});
  for (bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "refused" : "no opener");
    // Declared inside the loop, so an installed opener is taken back when its pass ends.
    std::unique_ptr<ScopedOpener> desktop;
    if (installed) desktop = std::make_unique<ScopedOpener>(false);
    const ExportOutcome outcome = ExportGridTexts(model, EightColumns(), folder.path(), "Журнал");
    ASSERT_EQ(outcome.kind, ExportOutcome::kSaved);
    EXPECT_EQ(outcome.message, "Данные экспортированы в файл " + outcome.path);
    EXPECT_TRUE(std::filesystem::exists(outcome.path));
  }
}

TEST(ExcelExportTest, EachExportGetsAFileOfItsOwn) {
  test_support::ScopedTempDir folder("excel_export");
  TextModel model({{"a", "b", "c", "d", "e", "f", "g", "h"}});
  ScopedOpener desktop(true);
  const ExportOutcome first = ExportGridTexts(model, EightColumns(), folder.path(), "Журнал");
  // Same base name, possibly within the same second: the name has to be made different by the
  // added number.
  const ExportOutcome second = ExportGridTexts(model, EightColumns(), folder.path(), "Журнал");
  ASSERT_EQ(first.kind, ExportOutcome::kDone);
  ASSERT_EQ(second.kind, ExportOutcome::kDone);
  EXPECT_NE(first.path, second.path);
  EXPECT_EQ(FilesIn(folder.path()).size(), 2u);
  // Read after the second export, to show that the first file was not replaced.
  EXPECT_EQ(ReadWorkbookBack(first.path)["range"], "A1:H2");
}

TEST(ExcelExportTest, NoRowsIsNotAnExport) {
  test_support::ScopedTempDir folder("excel_export");
  // A title row alone does not count as data, so the outcome is kNoData rather than a workbook
  // with titles only.
  TextModel model({});
  const ExportOutcome outcome = ExportGridTexts(model, EightColumns(), folder.path(), "Журнал");
  EXPECT_EQ(outcome.kind, ExportOutcome::kNoData);
  EXPECT_EQ(outcome.message, "Нет данных для экспорта.");
  EXPECT_TRUE(FilesIn(folder.path()).empty());
}

// Failures leave no file and tell the operator the one message.
TEST(ExcelExportTest, FailuresLeaveNoFile) {
  test_support::ScopedTempDir folder("excel_export");
  const std::string missing = folder.path() + "/missing";
  // A cell longer than a sheet's cell holds.
  TextModel long_text({{std::string(40000, 'x'), "", "", "", "", "", "", ""}});
  TextModel one({{"a", "b", "c", "d", "e", "f", "g", "h"}});
  struct Case {
    const char* name;
    ui::GridModel* model;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"a folder that does not exist", &one, missing},
      {"a cell past the limit", &long_text, folder.path() + "/ok"},
  };
  // This folder must exist, or the second case would fail for the reason of the first and never
  // reach the long cell.
  ASSERT_EQ(mkdir(cases[1].folder.c_str(), 0700), 0);
  ScopedOpener desktop(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportOutcome outcome = ExportGridTexts(*c.model, EightColumns(), c.folder, "Журнал");
    EXPECT_EQ(outcome.kind, ExportOutcome::kFailed);
    EXPECT_EQ(outcome.message, "Ошибка при экспорте.");
    EXPECT_TRUE(outcome.path.empty());
    EXPECT_TRUE(desktop.opened.empty());
    // Listing a folder that does not exist throws, so the missing one is passed over.
    if (std::filesystem::exists(c.folder)) {
      EXPECT_TRUE(FilesIn(c.folder).empty());
    }
  }
}

TEST(ExcelExportTest, RowsPastASheetAreRefused) {
  ExcelExport block;
  std::string error;
  // The title row counts too: 1048576 data rows would need 1048577 sheet rows.
  EXPECT_FALSE(block.SetCells(ExcelExport::kMaxSheetRows, 8, &error));
  EXPECT_NE(error, "");
  // A refused block stays as it was, here empty.
  EXPECT_EQ(block.rows(), 0);
  EXPECT_FALSE(block.SetCells(1, 27, &error));
  EXPECT_FALSE(block.SetCells(1, 0, &error));
  // The largest block that fits: 1048575 data rows and the titles fill the sheet exactly.
  ASSERT_TRUE(block.SetCells(ExcelExport::kMaxSheetRows - 1, 1, &error));
  EXPECT_EQ(block.RangeText(), "A1:A1048576");
  EXPECT_FALSE(block.Put(ExcelExport::kMaxSheetRows + 1, 1, "x"));
  EXPECT_FALSE(block.Put(1, 2, "x"));
}

}  // namespace
}  // namespace views
