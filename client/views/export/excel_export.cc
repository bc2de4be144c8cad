/*
 * Collects typed cells in memory, writes them as one .xlsx workbook with libxlsxwriter and opens
 * the result on the desktop. A block is sized first, then filled by row and column counted from 1,
 * then written; the grid export does all three, with titles in row 1. The workbook is built under
 * a temporary name in the target folder and gets its final name only after it has closed without
 * error, so a failed export leaves nothing under a final name.
 */
#include "client/views/export/excel_export.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cmath>

#include "client/app/client_log.h"
#include "client/app/desktop_file.h"
#include "client/controls/grid.h"
#include "common/base/file_time.h"
#include "common/base/string_util.h"
#include "common/model/tvq.h"
#include "platform/settings_file.h"

namespace views {
namespace {

// Date-times to the millisecond, as the views show them.
constexpr char kDateFormat[] = "dd.mm.yyyy hh:mm:ss.000";

// Deletes the temporary file unless it was given its name.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  // Runs at each return from Write once the file exists. After a failure this removes its only
  // name and with it the file; after GiveName a second hard link keeps the contents.
  ~TemporaryFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// Local time as in "2026-04-01 15-30-05", with dashes for the colons. Two exports within a second
// get the same text; GiveName then numbers them.
std::string Timestamp() {
  const base::TimeFields t = base::FileTimeToLocalTimeFields(base::FileTimeNow());
  char text[64];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u-%02u-%02u", t.year, t.month, t.day, t.hour,
           t.minute, t.second);
  return text;
}

// Gives the closed temporary file a name of its own that no file holds yet
// (link fails on a taken name, so nothing is replaced).
bool GiveName(const std::string& temporary, const std::string& stem, std::string* path,
              std::string* error) {
  // The first try has no number, the next ones " (2)" up to " (999)".
  for (int n = 1; n < 1000; ++n) {
    std::string candidate = stem;
    if (n > 1) candidate += " (" + std::to_string(n) + ")";
    candidate += ".xlsx";
    if (link(temporary.c_str(), candidate.c_str()) == 0) {
      *path = std::move(candidate);
      return true;
    }
    // An error other than a taken name, such as a folder without write permission, would meet the
    // next number too, so the search ends.
    if (errno != EEXIST) {
      *error = "cannot name " + candidate + ": " + strerror(errno);
      return false;
    }
  }
  *error = "no free name for " + stem;
  return false;
}

}  // namespace

bool ExcelExport::SetCells(int64_t data_rows, int32_t columns, std::string* error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The title row counts against the limit too. A refusal here or below leaves the block as it
  // was.
  if (data_rows < 0 || data_rows + 1 > kMaxSheetRows) {
    *error = std::to_string(data_rows) + " rows do not fit a sheet of " +
             std::to_string(kMaxSheetRows) + " rows";
    return false;
  }
  // RangeText writes the column as one letter, A to Z.
  if (columns < 1 || columns > kMaxColumns) {
    *error = std::to_string(columns) + " columns: 1 to 26 are possible";
    return false;
  }
  rows_ = data_rows + 1;
  columns_ = columns;
  cells_.assign(static_cast<size_t>(rows_) * static_cast<size_t>(columns_), Cell());
  return true;
}

ExcelExport::Cell* ExcelExport::At(int64_t row, int32_t column) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return nullptr;
  // Cells lie row by row: with 3 columns, row 2 column 3 is index 1 * 3 + 2 = 5.
  return &cells_[static_cast<size_t>(row - 1) * static_cast<size_t>(columns_) + (column - 1)];
}

bool ExcelExport::Put(int64_t row, int32_t column, std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Cell* cell = At(row, column);
  if (cell == nullptr) return false;
  *cell = Cell{Cell::kText, 0, std::string(text)};
  return true;
}

bool ExcelExport::PutNumber(int64_t row, int32_t column, double value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Cell* cell = At(row, column);
  if (cell == nullptr) return false;
  // A number that cannot be shown blanks the cell and still counts as put; false means a position
  // outside the block.
  const bool blank = !std::isfinite(value) || model::IsNoValue(value);
  *cell = blank ? Cell{} : Cell{Cell::kNumber, value, {}};
  return true;
}

// The whole part of a date counts days and the fraction is the time, so the upper bound is the day
// after the last: 2958465.5, noon of 9999-12-31, still passes.
bool ExcelExport::PutDate(int64_t row, int32_t column, double date) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Cell* cell = At(row, column);
  if (cell == nullptr) return false;
  // 1900-01-01 is day 2 of the automation dates; a sheet holds nothing
  // earlier, nor past 9999-12-31.
  const bool blank = !std::isfinite(date) || date < 2 || date >= 2958466;
  *cell = blank ? Cell{} : Cell{Cell::kDate, date, {}};
  return true;
}

std::string ExcelExport::RangeText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // With 3 columns and 10 data rows this is "A1:C11".
  return "A1:" + std::string(1, static_cast<char>('A' + columns_ - 1)) + std::to_string(rows_);
}

bool ExcelExport::Write(const std::string& folder, std::string_view base_name, std::string* path,
                        std::string* error) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (rows_ == 0) {
    *error = "no cells";
    return false;
  }
  // The file lies in the target folder because a hard link cannot cross file systems; mkstemp then
  // replaces the X's in place, so pattern becomes the real path.
  std::string pattern = folder + "/.export-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = "cannot make a file in " + folder + ": " + strerror(errno);
    return false;
  }
  close(fd);
  TemporaryFile temporary(pattern);

  lxw_workbook_options options = {};
  options.tmpdir = nullptr;
  lxw_workbook* workbook = workbook_new_opt(pattern.c_str(), &options);
  if (workbook == nullptr) {
    *error = "cannot start a workbook";
    return false;
  }
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  lxw_format* date_format = workbook_add_format(workbook);
  if (date_format != nullptr) format_set_num_format(date_format, kDateFormat);
  // A missing sheet or format becomes an error code instead of a return, so the loops are skipped
  // and the workbook is still closed below.
  lxw_error result = sheet != nullptr && date_format != nullptr ? LXW_NO_ERROR
                                                                : LXW_ERROR_MEMORY_MALLOC_FAILED;
  for (int64_t row = 0; row < rows_ && result == LXW_NO_ERROR; ++row) {
    for (int32_t column = 0; column < columns_ && result == LXW_NO_ERROR; ++column) {
      const Cell& cell = cells_[static_cast<size_t>(row) * columns_ + column];
      const auto sheet_row = static_cast<lxw_row_t>(row);
      const auto sheet_column = static_cast<lxw_col_t>(column);
      if (cell.kind == Cell::kNumber) {
        result = worksheet_write_number(sheet, sheet_row, sheet_column, cell.number, nullptr);
      } else if (cell.kind == Cell::kDate) {
        // The sheet's serial dates count as the automation dates do from
        // 1900-03-01 on; before it they are a day behind (the sheet keeps a
        // 29 February 1900). The format makes it a date-time.
        const double serial = cell.number < 61 ? cell.number - 1 : cell.number;
        result = worksheet_write_number(sheet, sheet_row, sheet_column, serial, date_format);
      } else if (!cell.text.empty()) {
        // Empty texts stay blank; every other text is a string cell,
        // whatever it begins with.
        result = worksheet_write_string(sheet, sheet_row, sheet_column, cell.text.c_str(), nullptr);
      }
      if (result != LXW_NO_ERROR) {
        *error = "cell " + std::to_string(row + 1) + ":" + std::to_string(column + 1) + ": " +
                 lxw_strerror(result);
      }
    }
  }
  if (result != LXW_NO_ERROR) {
    // Closing is the only way to free the workbook; what it wrote goes with
    // the temporary file.
    workbook_close(workbook);
    return false;
  }
  // The library assembles the file while closing, so a full disk can show up as late as here; the
  // final name has to wait for it.
  if (const lxw_error closed = workbook_close(workbook); closed != LXW_NO_ERROR) {
    *error = std::string("closing the workbook: ") + lxw_strerror(closed);
    return false;
  }
  const std::string stem = folder + "/" + std::string(base_name) + " " + Timestamp();
  if (!GiveName(pattern, stem, path, error)) return false;
  // The new name holds the file now; the temporary one goes.
  return true;
}

std::string ExportFolder() {
  platform::SettingsFile settings(platform::SettingsFile::UserSettingsPath());
  std::string error;
  // Unreadable settings are logged and not fatal; an empty folder below falls back to the home
  // folder.
  if (!settings.Load(&error)) app::LogPrintf("Export: the settings cannot be read: %s", error.c_str());
  std::string folder = settings.GetString(kExportFolderKey);
  if (folder.empty()) folder = platform::UserBaseFolder("HOME", "");
  return folder;
}

ExportOutcome ExportBlock(const ExcelExport& block, const std::string& folder,
                          std::string_view base_name) {
  ExportOutcome outcome;
  std::string error;
  if (!block.Write(folder, base_name, &outcome.path, &error)) {
    app::LogPrintf("Export failed: %s", error.c_str());
    outcome.kind = ExportOutcome::kFailed;
    outcome.message = kExportFailedText;
    outcome.path.clear();
    return outcome;
  }
  app::LogPrintf("Exported %lld rows to %s", static_cast<long long>(block.rows() - 1),
                 outcome.path.c_str());
  // The file is saved by now; if it cannot be opened, the message carries its path so the user can
  // find it.
  if (app::OpenFileOnDesktop(outcome.path)) {
    outcome.kind = ExportOutcome::kDone;
  } else {
    outcome.kind = ExportOutcome::kSaved;
    outcome.message = kExportSavedText + outcome.path;
  }
  return outcome;
}

ExportOutcome ExportGridTexts(ui::GridModel& model, const std::vector<ExportColumn>& columns,
                              const std::string& folder, std::string_view base_name,
                              const ExportCellWriter& typed) {
  ExportOutcome outcome;
  const int32_t rows = model.row_count();
  if (rows <= 0) {
    outcome.kind = ExportOutcome::kNoData;
    outcome.message = kNoDataText;
    return outcome;
  }
  ExcelExport block;
  std::string error;
  if (!block.SetCells(rows, static_cast<int32_t>(columns.size()), &error)) {
    app::LogPrintf("Export failed: %s", error.c_str());
    outcome.kind = ExportOutcome::kFailed;
    outcome.message = kExportFailedText;
    return outcome;
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    const int32_t column = static_cast<int32_t>(c) + 1;
    block.Put(1, column, columns[c].title);
    for (int32_t row = 0; row < rows; ++row) {
      // Grid rows start at 0 and sheet rows at 1 with the titles, so grid row 0 goes to sheet row
      // 2. The writer returns true when it has dealt with the cell; otherwise the grid's text is
      // put.
      if (typed && typed(block, row + 2, column, row, columns[c].model_column)) continue;
      block.Put(row + 2, column, model.GetCellText(row, columns[c].model_column));
    }
  }
  return ExportBlock(block, folder, base_name);
}

}  // namespace views
