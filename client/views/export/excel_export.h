// Export of a block of cells to a new .xlsx workbook: a title row and the
// data rows. A cell is a string (a text beginning "=", "+" or "@" stays a
// text, never a formula), a number, or a date-time shown with its date and
// time to the millisecond. The workbook is written into a temporary file of
// the export folder and gets its own name only once libxlsxwriter has
// closed it whole, so a failed export leaves no file behind; an existing
// file is never replaced.
//
// ExportGridTexts is what the event windows call: it exports what the grid
// shows, opens the new file with the desktop's program
// (app::OpenFileOnDesktop) and says what the operator should be told, which
// the caller shows in a message box.
//
// Thread contract: any one thread; the user settings file is read by
// ExportFolder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/sequence_checker.h"

namespace ui {
class GridModel;
}

namespace views {

class ExcelExport {
 public:
  // The rows of a sheet, the title row included, and its columns as far as
  // one letter names them.
  static constexpr int64_t kMaxSheetRows = 1048576;
  static constexpr int32_t kMaxColumns = 26;

  ExcelExport() = default;
  ExcelExport(const ExcelExport&) = delete;
  ExcelExport& operator=(const ExcelExport&) = delete;

  // Makes the block: the title row and `data_rows` rows of `columns`
  // empty cells. False (and nothing made) for more rows than a sheet holds
  // or columns outside 1..26.
  bool SetCells(int64_t data_rows, int32_t columns, std::string* error);
  // One cell, counted from 1 as a sheet counts them (row 1 the titles);
  // false outside the block.
  bool Put(int64_t row, int32_t column, std::string_view text);
  // A number; one that is not finite, or the model's no-value, stays
  // blank.
  bool PutNumber(int64_t row, int32_t column, double value);
  // A date-time as an OLE automation date (days since 1899-12-30, local
  // time as the sheet shows it); dates before 1900-01-01, which a sheet
  // cannot hold, stay blank.
  bool PutDate(int64_t row, int32_t column, double date);

  // The range the block covers: "A1:H4" for 3 data rows of 8 columns.
  std::string RangeText() const;

  // Writes the workbook into `folder` under a name made of `base_name`
  // ("Журнал событий 2026-12-15 07-05-00.xlsx", a number added when taken).
  // On success *path names the new file; on failure no file is left and
  // *error says why.
  bool Write(const std::string& folder, std::string_view base_name, std::string* path,
             std::string* error) const;

  int64_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }

 private:
  struct Cell {
    enum Kind : uint8_t { kText, kNumber, kDate };
    Kind kind = kText;
    double number = 0;
    std::string text;
  };
  Cell* At(int64_t row, int32_t column);

  int64_t rows_ = 0;  // the title row included
  int32_t columns_ = 0;
  std::vector<Cell> cells_;  // row by row
  SEQUENCE_CHECKER(sequence_checker_);
};

// The folder exports go to: the user setting "ExportFolder", else the home
// folder.
std::string ExportFolder();
inline constexpr char kExportFolderKey[] = "ExportFolder";

struct ExportOutcome {
  // kDone: written and opened; kSaved: written, but the desktop did not
  // open it (the message names the file).
  enum Kind { kDone, kSaved, kNoData, kFailed };
  Kind kind = kFailed;
  std::string path;     // the new file (kDone, kSaved)
  std::string message;  // what the operator is told; empty when done
};
inline constexpr char kExportCaption[] = "Экспорт";
inline constexpr char kNoDataText[] = "Нет данных для экспорта.";
inline constexpr char kExportFailedText[] = "Ошибка при экспорте.";
inline constexpr char kExportSavedText[] = "Данные экспортированы в файл ";

// Writes the block into `folder` under `base_name`, opens the new file
// with the desktop's program and says what the operator should be told.
// Failures are logged.
ExportOutcome ExportBlock(const ExcelExport& block, const std::string& folder,
                          std::string_view base_name);

struct ExportColumn {
  std::string title;
  int32_t model_column = 0;
};

// Puts one data cell of a model row into the block as its own kind (a
// number, a date) and says so; false leaves the cell to the grid's text.
using ExportCellWriter = std::function<bool(ExcelExport& block, int64_t sheet_row,
                                            int32_t sheet_column, int32_t model_row,
                                            int32_t model_column)>;

// Every row of `model` in the given columns (display order) under their
// titles, as a workbook in `folder`: the cells `typed` puts, the rest as
// the texts the grid shows. Failures are logged.
ExportOutcome ExportGridTexts(ui::GridModel& model, const std::vector<ExportColumn>& columns,
                              const std::string& folder, std::string_view base_name,
                              const ExportCellWriter& typed = {});

}  // namespace views
