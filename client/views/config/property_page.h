// The base of the property pages: a dialog that edits configuration rows of
// one table field by field. The record editor view makes the page that fits
// its objects' type (CreatePropertyPage), hands it the table and the rows,
// has the toolkit make its controls (Create) and loads it (Revert).
//
// A page is a table of bindings (PageBinding: control, field, conversion,
// range) that this base loads, reads, stores and tracks; a page class adds
// only what a table cannot say (lists filled from elsewhere, controls that
// enable others, the transport dialog).
//
// Changes: only what the operator changes counts. Each control names the
// bytes of the record it writes (its binding's field, ControlFields beyond
// it); a change of the control marks those bytes, and Apply writes only
// marked bytes, to each row whose bytes differ, as one edit per row
// through the edit history. So a page on several rows gives them only the
// values the operator changed, and a page left open does not write back
// what others changed meanwhile. NAME and ALIAS are written only when the
// page edits one row.
//
// Nothing is cut or guessed: reading the controls throws InvalidPageValue
// for a text longer than its field (in Windows-1251 bytes), a number
// outside its field or that is no number; Apply then records nothing,
// focuses the control, says "Введено неверное значение." and keeps Apply
// and Cancel enabled.
//
// The page never changes the local rows: the server's row changes do.
// An applied edit that the server does not take (refused, or refused at
// once while it cannot be reached, or cancelled) leaves the page as the
// operator typed it, shown as not applied: Apply and Cancel enabled again
// and the fields marked again, so that Apply sends it once more and Cancel
// shows the server's values. A load (Cancel) since that Apply keeps what
// it loaded.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/views/config/page_controls.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/record_types.h"

namespace model {
class ConfigStore;
class ConfigTable;
}

namespace views {

// Bytes of a record: a field, or a part of one.
struct FieldSpan {
  uint32_t offset = 0;
  uint32_t size = 0;
};

#define PAGE_FIELD(Record, member) \
  ::views::FieldSpan { static_cast<uint32_t>(offsetof(Record, member)), \
                       static_cast<uint32_t>(sizeof(static_cast<Record*>(nullptr)->member)) }

// One line of a page's binding table: a control, the bytes of the record it
// edits, and how the two convert into each other. PropertyPage lays the
// controls out in table order, loads them, reads them in table order (the
// first refused value is the one reported), stores what it read and marks
// the field when the operator changes the control. Integers lie in their
// field's width: a 4-byte field is signed unless its range has no negatives.
struct PageBinding {
  enum Convert : uint8_t {
    kNone,        // no field: a caption, a group, a button
    kOwn,         // the page's own logic loads, reads and stores it (the
                  // span, when given, is what a change marks)
    kFlag,        // check box: checked when the byte is neither 0 nor 255
                  // (unset); writes 1 or 0
    kBool,        // check box: checked when the byte is not 0; writes 1 or 0
    kInt,         // a whole number in [min, max]
    kDouble,      // a finite decimal number
    kText,        // a text that fits the field in Windows-1251 bytes
    kLength,      // a list "1" to max: the value n is its entry n - 1
    kColor,       // the colour list: 1-8 select their entry, else none (0)
    kRadio,       // checked when the field holds `value`; checked writes it
    kRowList,     // `first` (0), then the NAMEs of the `rows` table's rows
  };

  PageControl control;
  Convert convert = kNone;
  FieldSpan field;
  // kInt, kLength: the range read.
  int32_t min = 0;
  int32_t max = 0;
  // kInt: a field holding `unset` shows `shown` (an empty box when
  // `blank`, which then reads as `unset`). kRowList: `unset` selects no
  // entry.
  bool has_unset = false;
  int64_t unset = 0;
  int32_t shown = 0;
  bool blank = false;
  // kRadio: the value of its button; `other`: checked too when no button
  // of its field holds the field's value.
  int64_t value = 0;
  bool other = false;
  // kRowList: the table listed, the first entry's text, whether the list
  // is sorted, and the entry selected for a value no entry holds.
  model::TableKind rows = model::TABLE_NONE;
  const char* first = "";
  bool sorted = false;
  int32_t missing = -1;

  // The range of a number box's stepper (the read range is min..max).
  PageBinding Steps(int32_t lo, int32_t hi) const;
  // kInt: a field holding `raw` (never set) shows `value_shown`.
  PageBinding Unset(int64_t raw, int32_t value_shown) const;
  // kInt: a field holding `raw` shows an empty box, which reads as `raw`.
  PageBinding Blank(int64_t raw) const;
  // kRowList: a field holding `raw` selects nothing.
  PageBinding SelectsNone(int64_t raw) const;
  // kRowList: the entry of a value none holds.
  PageBinding Missing(int32_t entry) const;
  // kRadio: checked too when no radio button of its field matches.
  PageBinding Other() const;
};

// The lines of the table.
namespace bind {
// A caption over the controls after it ("" ends a group).
PageBinding Group(const char* caption);
// A control the page's own logic serves (kOwn).
PageBinding Own(uint16_t id, PageControl::Kind kind, const char* caption, FieldSpan field = {});
PageBinding Flag(uint16_t id, const char* caption, FieldSpan field);
PageBinding Bool(uint16_t id, const char* caption, FieldSpan field);
PageBinding Int(uint16_t id, PageControl::Kind kind, std::string caption, FieldSpan field,
                int32_t min, int32_t max);
PageBinding Double(uint16_t id, const char* caption, FieldSpan field);
PageBinding Text(uint16_t id, PageControl::Kind kind, const char* caption, FieldSpan field);
PageBinding Length(uint16_t id, const char* caption, FieldSpan field, int32_t count);
PageBinding Color(uint16_t id, const char* caption, FieldSpan field);
PageBinding Radio(uint16_t id, const char* caption, FieldSpan field, int64_t value);
PageBinding RowList(uint16_t id, const char* caption, FieldSpan field, model::TableKind rows,
                    const char* first, bool sorted);
}  // namespace bind

using PageBindings = std::vector<PageBinding>;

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

  static constexpr uint16_t kOutcome = 1014;
  // The line above the buttons while an edit the page applied went out and
  // its outcome is not known yet (the session broke or ended first).
  static constexpr char kUnknownText[] =
      "Результат изменения неизвестен: ожидается ответ сервера.";

  // What becomes of an edit the page recorded: `settled` hears whether the
  // server applied it, `unknown` (first, perhaps) that it went out and its
  // outcome is not known yet. Called as a function, it settles.
  struct EditOutcome {
    std::function<void(bool applied)> settled;
    std::function<void()> unknown;
    void operator()(bool applied) const {
      if (settled) settled(applied);
    }
  };
  // Records one row's edit (old row, new row) and tells `outcome` its fate
  // (app::EditHistory::RecordEditRow); none by default: nothing is
  // recorded. The page's owner hands it its edit history's.
  using EditRecorder = std::function<void(model::TableKind kind, const void* old_row,
                                          const void* new_row, EditOutcome outcome)>;

  // The controls after NAME, in the order they are laid out and read.
  PropertyPage(int32_t dialog_id, PageBindings bindings);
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

  // The rows' table and the configuration store it belongs to, which the
  // page's lists of rows and devices come from (not owned; they outlive
  // the page's use of them).
  void SetTable(model::ConfigStore* store, const model::ConfigTable* table) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    store_ = store;
    table_ = table;
  }
  const model::ConfigTable* table() const { return table_; }
  // Null until SetTable.
  model::ConfigStore* config_store() const { return store_; }
  // The rows, in ascending id order.
  void SetRows(std::set<int32_t> rows) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    rows_ = std::move(rows);
  }
  const std::set<int32_t>& rows() const { return rows_; }
  void RemoveRow(int32_t id) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    rows_.erase(id);
  }

  // A control's notification (PageControls).
  void OnCommand(uint16_t id, uint16_t code);
  // False, recording nothing, when a value is refused.
  bool Apply();
  void Revert();
  void MarkModified(uint16_t id);

  bool modified() const { return modified_; }
  bool loading() const { return loading_; }
  void set_edit_recorder(EditRecorder recorder) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    recorder_ = std::move(recorder);
  }

 protected:
  // What a page does beyond its table.
  // After the controls are made and the length lists filled.
  virtual void OnInitDialog() {}
  // A page's own handling of a notification; true when it is not a change
  // of the operator's (the base then marks nothing).
  virtual bool OnControl(uint16_t id, uint16_t code);
  // Reads the page's own (kOwn) controls; runs where the first of them
  // stands in the table, after the rest when there is none. Throws
  // InvalidPageValue.
  virtual void ReadControls() {}
  // Loads and stores the page's own controls, after the table's.
  virtual void LoadRecord(const void* row);
  virtual void StoreRecord(void* row) const;
  // The bytes a change of the control writes beyond its table span.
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

  // Entries {text, data} of a list, shown in the program's case-insensitive
  // order when `sorted`; returns the data of the entries as shown.
  std::vector<int32_t> FillList(uint16_t id, std::vector<std::pair<std::string, int32_t>> items,
                                bool sorted);

  // The rows' record type.
  const model::RecordType& type() const;

 private:
  void EnableButtons(bool enabled);
  // An edit of the Apply made after load `load` was not applied: the bytes
  // it wrote count as the operator's change again.
  void OnEditNotApplied(uint64_t load, const std::vector<bool>& mask);
  // The outcome line follows the edits whose outcome is not known.
  void OnEditUnknown();
  void OnEditSettled();
  void ShowOutcome();
  void LoadAll(const void* row);
  void LoadBinding(size_t index, const uint8_t* row);
  // Reads NAME and the controls into staged_; throws InvalidPageValue.
  void ReadAll();
  void ReadBinding(size_t index);
  // Writes what ReadAll read over a copy of a row.
  void StoreAll(void* row) const;

  const int32_t dialog_id_;
  const PageBindings bindings_;
  PageControls* controls_ = nullptr;
  model::ConfigStore* store_ = nullptr;
  const model::ConfigTable* table_ = nullptr;
  std::set<int32_t> rows_;
  // NAME of the rows (text through the descriptor); its value read.
  std::string name_;
  // The table's values as read, in the record's layout.
  std::vector<uint8_t> staged_;
  // The data of each row list's entries as shown, by binding.
  std::vector<std::vector<int32_t>> lists_;
  // One flag per byte of the record: changed by the operator since the last
  // load or apply.
  std::vector<bool> touched_;
  bool modified_ = false;
  bool loading_ = true;
  // Counts the loads (Revert): an outcome of an Apply before the last load
  // changes nothing.
  uint64_t loads_ = 0;
  EditRecorder recorder_;
  // Edits applied from this page whose outcome is not known yet.
  int32_t unknown_edits_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
  // The outcomes of recorded edits find nothing once the page has gone.
  base::WeakPtrFactory<PropertyPage> weak_factory_{this};
};

}  // namespace views
