// The base of the property pages: a dialog that edits configuration rows of
// one table field by field. The record editor view makes the page that fits
// its objects' type (CreatePropertyPage), hands it the table and the rows,
// has the toolkit make its controls (Create) and loads it (Revert).
//
// Changes: only what the operator changes counts. Each control names the
// bytes of the record it writes (ControlFields); a change of the control
// marks those bytes, and Apply writes only marked bytes, to each row whose
// bytes differ, as one edit per row through the edit history. So a page on
// several rows gives them only the values the operator changed, and a page
// left open does not write back what others changed meanwhile. NAME and
// ALIAS are written only when the page edits one row.
//
// Nothing is cut or guessed: ReadControls throws InvalidPageValue for a text
// longer than its field (in Windows-1251 bytes), a number outside its
// field or that is no number; Apply then records nothing, focuses the
// control, says "Введено неверное значение." and keeps Apply and Cancel
// enabled.
//
// The page never changes the local rows: the server's row changes do.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/views/config/page_controls.h"
#include "common/model/record_types.h"

namespace model {
class ConfigTable;
}

namespace views {

// Bytes of a record: a field, or a part of one.
struct FieldSpan {
  uint32_t offset;
  uint32_t size;
};

#define PAGE_FIELD(Record, member) \
  ::views::FieldSpan { static_cast<uint32_t>(offsetof(Record, member)), \
                       static_cast<uint32_t>(sizeof(static_cast<Record*>(nullptr)->member)) }

class PropertyPage {
 public:
  static constexpr uint16_t kName = 1000;
  static constexpr uint16_t kApply = 1012;
  static constexpr uint16_t kCancel = 1013;
  static constexpr char kInvalidValueText[] = "Введено неверное значение.";
  // Apply's refusal of a name or an alias typed for several rows of a page
  // that keeps each row's own.
  static constexpr char kOwnNamesText[] =
      "Имя и алиас задаются каждому объекту отдельно: выберите один объект.";
  static constexpr char kOwnNamesCaption[] = "Параметры";

  // Records one row's edit (old row, new row); the edit history's by default.
  using EditRecorder =
      std::function<void(model::TableKind kind, const void* old_row, const void* new_row)>;

  explicit PropertyPage(int32_t dialog_id);
  virtual ~PropertyPage();
  PropertyPage(const PropertyPage&) = delete;
  PropertyPage& operator=(const PropertyPage&) = delete;

  int32_t dialog_id() const { return dialog_id_; }
  // The page's controls, Apply and Cancel last.
  PageTemplate GetTemplate() const;

  // The dialog's controls are made: the page takes them (not owned; they
  // outlive the page's use of them or are cleared with Create(nullptr)).
  void Create(PageControls* controls);
  PageControls* controls() const { return controls_; }

  void SetTable(const model::ConfigTable* table) { table_ = table; }
  const model::ConfigTable* table() const { return table_; }
  // The rows, in ascending id order.
  void SetRows(std::set<int32_t> rows) { rows_ = std::move(rows); }
  const std::set<int32_t>& rows() const { return rows_; }
  void RemoveRow(int32_t id) { rows_.erase(id); }

  // A control's notification (PageControls).
  void OnCommand(uint16_t id, uint16_t code);
  // False, recording nothing, when a value is refused.
  bool Apply();
  void Revert();
  void MarkModified(uint16_t id);

  bool modified() const { return modified_; }
  bool loading() const { return loading_; }
  void set_edit_recorder(EditRecorder recorder) { recorder_ = std::move(recorder); }

 protected:
  // The page's own controls (Create adds 1000 first unless the page
  // lists it, and Apply and Cancel last).
  virtual void AddControls(std::vector<PageControl>* controls) const = 0;
  // After the controls are made.
  virtual void OnInitDialog() {}
  // A page's own handling of a notification; true when it is not a change
  // of the operator's (the base then marks nothing).
  virtual bool OnControl(uint16_t id, uint16_t code);
  virtual void ReadControls() {}
  virtual void LoadRecord(const void* row);
  virtual void StoreRecord(void* row) const;
  // The bytes a change of the control writes. The base knows 1000 (NAME).
  virtual void ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const;
  // Whether a name typed on a page of several rows goes to every row (the
  // simple pages), or the page keeps each row's NAME and ALIAS its own and
  // Apply refuses such a change with a message (the signal pages).
  virtual bool NamesEveryRow() const { return true; }

  // Readers for ReadControls: each throws InvalidPageValue(id).
  // A text that fits a text field of `size` bytes.
  std::string ReadText(uint16_t id, size_t size) const;
  // A whole number in [lo, hi].
  int32_t ReadInt(uint16_t id, int32_t lo, int32_t hi) const;
  // A finite decimal number.
  double ReadDouble(uint16_t id) const;

  // The rows' record type.
  const model::RecordType& type() const;
  // NAME of the rows (text through the descriptor); its value read.
  std::string name_;

 private:
  void EnableButtons(bool enabled);

  const int32_t dialog_id_;
  PageControls* controls_ = nullptr;
  const model::ConfigTable* table_ = nullptr;
  std::set<int32_t> rows_;
  // One flag per byte of the record: changed by the operator since the last
  // load or apply.
  std::vector<bool> touched_;
  bool modified_ = false;
  bool loading_ = true;
  EditRecorder recorder_;
};

}  // namespace views
