/*
 * Moves values between table rows and dialog controls by walking the page's bindings. Revert loads
 * the first row into the controls, MarkModified collects the record bytes a changed control
 * covers, and Apply reads the controls once into a staging record, then lays the marked bytes over
 * a copy of each row and hands old and new to the recorder. Outcomes return later through weak
 * pointers and either mark the bytes again or update the outcome line. Create, SetTable and
 * SetRows come before the first Revert; while loading_ is set, control notifications mark nothing.
 */
#include "client/views/config/property_page.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "client/app/edit_history.h"
#include "client/app/operator_prompts.h"
#include "client/link/field_text.h"
#include "common/base/code_page.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/config_table.h"

namespace views {
namespace {

PageBinding Line(uint16_t id, PageControl::Kind kind, std::string caption,
                 PageBinding::Convert convert, FieldSpan field) {
  PageBinding binding;
  binding.control = {id, kind, std::move(caption)};
  binding.convert = convert;
  binding.field = field;
  return binding;
}

// NAME of every row of a table, with its id, in id order.
std::vector<std::pair<std::string, int32_t>> NamedRows(const model::ConfigStore* store,
                                                       model::TableKind kind) {
  if (store == nullptr) model::ThrowNoTable();
  const model::ConfigTable& table = store->schema().GetTable(kind);
  const model::FieldDescriptor& name = model::GetNameField(table.type());
  std::vector<std::pair<std::string, int32_t>> items;
  table.ForEachRow([&](int32_t id, const void* row) {
    items.emplace_back(model::GetFieldText(name, row), id);
  });
  return items;
}

// A whole number field of 1, 2 or 4 bytes; a 4-byte one is signed when
// `is_signed`.
int64_t LoadInt(const uint8_t* bytes, uint32_t size, bool is_signed) {
  // Only the 4-byte case heeds is_signed. A byte of 0xFF gives 255 either way, while four 0xFF
  // bytes give -1 when signed and 4294967295 when not; 64 bits hold both.
  switch (size) {
    case 1:
      return *bytes;
    case 2: {
      uint16_t value;
      std::memcpy(&value, bytes, sizeof value);
      return value;
    }
    default: {
      uint32_t value;
      std::memcpy(&value, bytes, sizeof value);
      return is_signed ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
    }
  }
}

// Keeps the low bytes of the value and checks no range, so callers pass numbers already limited by
// ReadInt or fixed in the binding. Storing -1 in one byte leaves 255.
void StoreInt(uint8_t* bytes, uint32_t size, int64_t value) {
  switch (size) {
    case 1:
      *bytes = static_cast<uint8_t>(value);
      break;
    case 2: {
      const auto word = static_cast<uint16_t>(value);
      std::memcpy(bytes, &word, sizeof word);
      break;
    }
    default: {
      const auto dword = static_cast<uint32_t>(value);
      std::memcpy(bytes, &dword, sizeof dword);
      break;
    }
  }
}

}  // namespace

// Like the other modifiers, this changes a copy, so calls chain onto a bind:: line and the
// original binding stays as it was.
PageBinding PageBinding::Steps(int32_t lo, int32_t hi) const {
  PageBinding binding = *this;
  binding.control.lo = lo;
  binding.control.hi = hi;
  return binding;
}

// The substitution works on loading only. With Unset(255, 0) a byte of 255 shows "0", and reading
// that box stages 0; the row keeps its 255 unless the operator changed the control.
PageBinding PageBinding::Unset(int64_t raw, int32_t value_shown) const {
  PageBinding binding = *this;
  binding.has_unset = true;
  binding.unset = raw;
  binding.shown = value_shown;
  return binding;
}

// The 0 passed on is never displayed, because LoadBinding tests `blank` before it uses `shown`.
PageBinding PageBinding::Blank(int64_t raw) const {
  PageBinding binding = Unset(raw, 0);
  binding.blank = true;
  return binding;
}

// Row lists look only at has_unset and unset, so the -1 given as the shown value plays no part in
// the selection.
PageBinding PageBinding::SelectsNone(int64_t raw) const { return Unset(raw, -1); }

// The entry is a position in the list as shown, after sorting, not a row id.
PageBinding PageBinding::Missing(int32_t entry) const {
  PageBinding binding = *this;
  binding.missing = entry;
  return binding;
}

PageBinding PageBinding::Other() const {
  PageBinding binding = *this;
  binding.other = true;
  return binding;
}

namespace bind {

PageBinding Group(const char* caption) {
  return Line(0, PageControl::kGroup, caption, PageBinding::kNone, {});
}

PageBinding Own(uint16_t id, PageControl::Kind kind, const char* caption, FieldSpan field) {
  return Line(id, kind, caption, PageBinding::kOwn, field);
}

PageBinding Flag(uint16_t id, const char* caption, FieldSpan field) {
  return Line(id, PageControl::kCheckBox, caption, PageBinding::kFlag, field);
}

PageBinding Bool(uint16_t id, const char* caption, FieldSpan field) {
  return Line(id, PageControl::kCheckBox, caption, PageBinding::kBool, field);
}

// The minimum also decides how a 4-byte field is loaded: a negative one makes it signed.
PageBinding Int(uint16_t id, PageControl::Kind kind, std::string caption, FieldSpan field,
                int32_t min, int32_t max) {
  PageBinding binding = Line(id, kind, std::move(caption), PageBinding::kInt, field);
  binding.min = min;
  binding.max = max;
  return binding;
}

PageBinding Double(uint16_t id, const char* caption, FieldSpan field) {
  return Line(id, PageControl::kEdit, caption, PageBinding::kDouble, field);
}

PageBinding Text(uint16_t id, PageControl::Kind kind, const char* caption, FieldSpan field) {
  return Line(id, kind, caption, PageBinding::kText, field);
}

// The list shows its numbers as text and is read back through ReadInt, so the range starts at 1
// and a list with no number selected is not taken as 0.
PageBinding Length(uint16_t id, const char* caption, FieldSpan field, int32_t count) {
  PageBinding binding = Line(id, PageControl::kList, caption, PageBinding::kLength, field);
  binding.min = 1;
  binding.max = count;
  return binding;
}

PageBinding Color(uint16_t id, const char* caption, FieldSpan field) {
  return Line(id, PageControl::kColorList, caption, PageBinding::kColor, field);
}

// Buttons belong together by naming the same field offset; each is its own binding with its own
// value.
PageBinding Radio(uint16_t id, const char* caption, FieldSpan field, int64_t value) {
  PageBinding binding = Line(id, PageControl::kRadio, caption, PageBinding::kRadio, field);
  binding.value = value;
  return binding;
}

PageBinding RowList(uint16_t id, const char* caption, FieldSpan field, model::TableKind rows,
                    const char* first, bool sorted) {
  PageBinding binding = Line(id, PageControl::kList, caption, PageBinding::kRowList, field);
  binding.rows = rows;
  binding.first = first;
  binding.sorted = sorted;
  return binding;
}

}  // namespace bind

// lists_ is sized from the member, not from the moved-from parameter, which relies on bindings_
// being declared before lists_.
PropertyPage::PropertyPage(int32_t dialog_id, PageBindings bindings)
    : dialog_id_(dialog_id), bindings_(std::move(bindings)), lists_(bindings_.size()) {}

PropertyPage::~PropertyPage() = default;

PageTemplate PropertyPage::GetTemplate() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  PageTemplate page;
  page.dialog_id = dialog_id_;
  page.controls.push_back({kName, PageControl::kEdit, "Имя:"});
  for (const PageBinding& binding : bindings_) page.controls.push_back(binding.control);
  page.controls.push_back({kOutcome, PageControl::kReadOnly, ""});
  page.controls.push_back({kApply, PageControl::kButton, "Применить"});
  page.controls.push_back({kCancel, PageControl::kButton, "Отмена"});
  return page;
}

// Passing null detaches the page: commands, Apply, Revert and late outcomes then return before
// touching a control.
void PropertyPage::Create(PageControls* controls) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  controls_ = controls;
  if (controls_ == nullptr) return;
  // Filling lists may send notifications; the flag keeps them, and whatever OnInitDialog sets,
  // from counting as the operator's changes.
  loading_ = true;
  for (const PageBinding& binding : bindings_) {
    // Length lists depend only on the binding's maximum, so they are filled once here, while row
    // lists are rebuilt on each load.
    if (binding.convert != PageBinding::kLength) continue;
    std::vector<std::string> items;
    for (int32_t n = 1; n <= binding.max; ++n) items.push_back(std::to_string(n));
    controls_->SetItems(binding.control.id, items);
  }
  OnInitDialog();
  EnableButtons(false);
  ShowOutcome();
  loading_ = false;
}

// Dereferences table_ unchecked, so callers make sure SetTable has supplied a table.
const model::RecordType& PropertyPage::type() const { return table_->type(); }

void PropertyPage::OnCommand(uint16_t id, uint16_t code) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (controls_ == nullptr) return;
  if (id == kApply) {
    if (code == 0) Apply();
    return;
  }
  if (id == kCancel) {
    if (code == 0) Revert();
    return;
  }
  // The page's own logic sees the notification before anything is marked, and returning true ends
  // the handling here.
  if (OnControl(id, code)) return;
  // Only these codes count as a change. The test controls send 0 from Click, 1 from Choose and
  // 0x300 from Type.
  if (code == 0 || code == 1 || code == 5 || code == 0x300) MarkModified(id);
}

bool PropertyPage::OnControl(uint16_t, uint16_t) { return false; }

void PropertyPage::MarkModified(uint16_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (loading_ || controls_ == nullptr) return;
  EnableButtons(true);
  modified_ = true;
  // Without a table there is no record size to mark against; the buttons are enabled all the same.
  if (table_ == nullptr) return;
  std::vector<FieldSpan> spans;
  if (id == kName) {
    const model::FieldDescriptor& field = model::GetNameField(type());
    spans.push_back({static_cast<uint32_t>(field.offset), static_cast<uint32_t>(field.size)});
  }
  // All bindings with this id contribute their span. Each radio button of a set names the same
  // field, so clicking any of them marks it.
  for (const PageBinding& binding : bindings_)
    if (binding.control.id == id && binding.field.size != 0) spans.push_back(binding.field);
  ControlFields(id, &spans);
  // Growing keeps earlier marks and adds cleared ones, which matters because Apply and Revert
  // leave the vector empty.
  touched_.resize(table_->record_size());
  // A field at offset 36 of size 4 marks bytes 36 to 39; a span running past the record is cut at
  // its end.
  for (const FieldSpan& span : spans) {
    for (uint32_t i = span.offset; i < span.offset + span.size && i < touched_.size(); ++i)
      touched_[i] = true;
  }
}

// All controls are read and checked before the first row is recorded, so a refused value cannot
// leave some rows edited and others not. With no rows or no table it only clears the change state
// and returns true.
bool PropertyPage::Apply() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (controls_ == nullptr) return false;
  if (!rows_.empty() && table_ != nullptr) {
    try {
      ReadAll();
    } catch (const InvalidPageValue& invalid) {
      controls_->ReportInvalid(invalid.control);
      return false;
    }
    const size_t size = table_->record_size();
    // The copy outlives the clearing of touched_ below, since the outcome callbacks carry it.
    // Resizing turns an empty vector, meaning no change, into a full set of cleared flags.
    std::vector<bool> mask = touched_;
    mask.resize(size);
    if (rows_.size() > 1 && !NamesEveryRow()) {
      // A name is one object's own here: a changed one is refused aloud,
      // never dropped while the rest is applied.
      for (uint8_t field_id : {model::FIELD_NAME, model::FIELD_ALIAS}) {
        const model::FieldDescriptor* field = type().FindField(field_id);
        if (field == nullptr) continue;
        for (int32_t i = field->offset; i < field->offset + field->size; ++i) {
          // One marked byte of the field is enough to refuse, and this happens before any row
          // reaches the recorder.
          if (!mask[static_cast<size_t>(i)]) continue;
          app::ShowMessage(kOwnNamesText, kOwnNamesCaption, app::MessageIcon::kWarning);
          return false;
        }
      }
    }
    std::vector<uint8_t> stored(size);
    std::vector<uint8_t> merged(size);
    size_t gone = 0;
    for (int32_t id : rows_) {
      const void* row = table_->FindRow(id);
      if (row == nullptr) {
        // Deleted meanwhile (from another workstation too): nothing stands
        // in for it.
        ++gone;
        continue;
      }
      std::memcpy(stored.data(), row, size);
      // The whole record is stored over a copy of this row, so StoreRecord can build on the row's
      // present bytes. Only marked bytes go on into `merged`: anything StoreRecord writes that no
      // binding span or ControlFields entry names is dropped.
      StoreAll(stored.data());
      std::memcpy(merged.data(), row, size);
      for (size_t i = 0; i < size; ++i)
        if (mask[i]) merged[i] = stored[i];
      if (!recorder_) continue;
      // Told unknown first, an edit is settled once more.
      auto told_unknown = std::make_shared<bool>(false);
      // The two callbacks share told_unknown so that one edit raises and lowers the unknown count
      // once: unknown then settled goes 0, 1, 0, and settled alone leaves the count untouched.
      EditOutcome outcome;
      outcome.settled = [page = weak_factory_.GetWeakPtr(), load = loads_, mask,
                         told_unknown](bool applied) {
        if (!page) return;
        if (*told_unknown) page->OnEditSettled();
        if (!applied) page->OnEditNotApplied(load, mask);
      };
      outcome.unknown = [page = weak_factory_.GetWeakPtr(), told_unknown] {
        if (!page || *told_unknown) return;
        *told_unknown = true;
        page->OnEditUnknown();
      };
      // `merged` is overwritten for the next row, so the recorder has to be done with the pointer
      // when it returns.
      recorder_(table_->kind(), row, merged.data(), std::move(outcome));
    }
    if (gone != 0) app::TellObjectGone("Применить", "");
    // Some rows gone still counts as applied; only when none is left does Apply fail, keeping the
    // marks and the buttons as they were.
    if (gone == rows_.size()) return false;
  }
  EnableButtons(false);
  modified_ = false;
  touched_.clear();
  return true;
}

void PropertyPage::Revert() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (controls_ == nullptr) return;
  if (!rows_.empty() && table_ != nullptr) {
    // Several rows show the values of the one with the lowest id, the first in the set.
    const void* row = table_->FindRow(*rows_.begin());
    // Makes earlier outcomes stale: an edit applied at load 3 and refused after this became 4 no
    // longer marks anything.
    ++loads_;
    loading_ = true;
    if (row != nullptr) LoadAll(row);
    EnableButtons(false);
    modified_ = false;
    touched_.clear();
    loading_ = false;
  }
}

void PropertyPage::LoadAll(const void* row) {
  controls_->SetText(kName, client::FieldValueToText(row, model::GetNameField(type())));
  for (size_t i = 0; i < bindings_.size(); ++i) LoadBinding(i, static_cast<const uint8_t*>(row));
  // Runs last, so a page's own loading can rely on the bound controls and adjust them.
  LoadRecord(row);
}

void PropertyPage::LoadBinding(size_t index, const uint8_t* row) {
  const PageBinding& binding = bindings_[index];
  const uint16_t id = binding.control.id;
  const uint8_t* bytes = row + binding.field.offset;
  const uint32_t size = binding.field.size;
  PageControls& c = *controls_;
  switch (binding.convert) {
    case PageBinding::kNone:
    case PageBinding::kOwn:
      break;
    case PageBinding::kFlag:
      // 255: unset.
      c.SetChecked(id, *bytes != 0 && *bytes != 255);
      break;
    case PageBinding::kBool:
      c.SetChecked(id, *bytes != 0);
      break;
    case PageBinding::kInt: {
      // The unset value must be given as it loads: four 0xFF bytes compare equal to -1 when min is
      // negative, but to 4294967295 otherwise.
      const int64_t value = LoadInt(bytes, size, binding.min < 0);
      if (binding.has_unset && value == binding.unset) {
        c.SetText(id, binding.blank ? std::string() : std::to_string(binding.shown));
      } else {
        c.SetText(id, std::to_string(value));
      }
      break;
    }
    case PageBinding::kDouble: {
      double value;
      std::memcpy(&value, bytes, sizeof value);
      c.SetText(id, base::DoubleToString(value));
      break;
    }
    case PageBinding::kText:
      c.SetText(id, model::ReadRecordText(reinterpret_cast<const char*>(bytes), size));
      break;
    case PageBinding::kLength:
      // Entries count from 0 and values from 1, so a byte of 3 selects entry 2; 0 or a value above
      // the maximum selects nothing.
      c.SetSelection(id, *bytes >= 1 && *bytes <= binding.max ? *bytes - 1 : -1);
      break;
    case PageBinding::kColor:
      // No shift here, unlike the length list: a byte of 3 selects entry 3.
      c.SetSelection(id, *bytes >= 1 && *bytes <= 8 ? int32_t{*bytes} : -1);
      break;
    case PageBinding::kRadio: {
      const int64_t value = LoadInt(bytes, size, true);
      bool checked = value == binding.value;
      // With buttons for 1 and 2 and `other` set on the first, a field holding 7 checks the first,
      // and one holding 2 leaves it to the second.
      if (binding.other) {
        // Checked unless a radio button of the field holds the value.
        checked = std::none_of(bindings_.begin(), bindings_.end(), [&](const PageBinding& other) {
          return other.convert == PageBinding::kRadio &&
                 other.field.offset == binding.field.offset && other.value == value &&
                 &other != &binding;
        });
      }
      c.SetChecked(id, checked);
      break;
    }
    case PageBinding::kRowList: {
      // Rebuilt from the store on each load, so added, renamed and deleted rows show up after a
      // Revert.
      std::vector<std::pair<std::string, int32_t>> items = NamedRows(store_, binding.rows);
      items.insert(items.begin(), {binding.first, 0});
      // The returned ids stand in the order shown, which lets ReadBinding turn a selection back
      // into an id. If they are {0, 12, 7}, a field holding 7 selects entry 2.
      lists_[index] = FillList(id, std::move(items), binding.sorted);
      const int64_t value = LoadInt(bytes, size, true);
      const std::vector<int32_t>& data = lists_[index];
      const auto found = std::find(data.begin(), data.end(), value);
      if (binding.has_unset && value == binding.unset) {
        c.SetSelection(id, -1);
      } else {
        c.SetSelection(id, found == data.end() ? binding.missing
                                               : static_cast<int32_t>(found - data.begin()));
      }
      break;
    }
  }
}

void PropertyPage::ReadAll() {
  name_ = ReadText(kName, model::GetNameField(type()).size);
  // Zeroing first matters for radio buttons: only a checked one writes, so a set with none checked
  // must find 0 here.
  staged_.assign(table_->record_size(), 0);
  bool own_read = false;
  for (size_t i = 0; i < bindings_.size(); ++i) {
    // The page's own controls are read once, at the first kOwn line, so the first refused value
    // follows the order of the table.
    if (bindings_[i].convert == PageBinding::kOwn && !own_read) {
      ReadControls();
      own_read = true;
    }
    ReadBinding(i);
  }
  if (!own_read) ReadControls();
}

void PropertyPage::ReadBinding(size_t index) {
  const PageBinding& binding = bindings_[index];
  const uint16_t id = binding.control.id;
  uint8_t* bytes = staged_.data() + binding.field.offset;
  const uint32_t size = binding.field.size;
  const PageControls& c = *controls_;
  switch (binding.convert) {
    case PageBinding::kNone:
    case PageBinding::kOwn:
      break;
    case PageBinding::kFlag:
    case PageBinding::kBool:
      *bytes = c.IsChecked(id) ? 1 : 0;
      break;
    case PageBinding::kInt:
      // Tested before ReadInt, which would look for a number in the empty box.
      if (binding.blank && c.GetText(id).empty()) {
        StoreInt(bytes, size, binding.unset);
      } else {
        StoreInt(bytes, size, ReadInt(id, binding.min, binding.max));
      }
      break;
    case PageBinding::kDouble: {
      const double value = ReadDouble(id);
      std::memcpy(bytes, &value, sizeof value);
      break;
    }
    case PageBinding::kText:
      model::WriteRecordText(reinterpret_cast<char*>(bytes), size, ReadText(id, size));
      break;
    case PageBinding::kLength:
      *bytes = static_cast<uint8_t>(ReadInt(id, binding.min, binding.max));
      break;
    case PageBinding::kColor: {
      const int32_t selection = c.GetSelection(id);
      *bytes = static_cast<uint8_t>(selection >= 1 && selection <= 8 ? selection : 0);
      break;
    }
    case PageBinding::kRadio:
      // The checked one of the field's buttons writes its value; none, 0.
      if (c.IsChecked(id)) StoreInt(bytes, size, binding.value);
      break;
    case PageBinding::kRowList: {
      const std::vector<int32_t>& data = lists_[index];
      const int32_t selection = c.GetSelection(id);
      // No selection stages 0, the same data as the `first` entry. A row whose id was not found in
      // the list keeps it unless this control was changed.
      StoreInt(bytes, size,
               selection >= 0 && static_cast<size_t>(selection) < data.size() ? data[selection]
                                                                               : 0);
      break;
    }
  }
}

void PropertyPage::StoreAll(void* row) const {
  model::SetFieldText(model::GetNameField(type()), row, name_);
  auto* bytes = static_cast<uint8_t*>(row);
  for (const PageBinding& binding : bindings_) {
    // Own fields are left to StoreRecord below; staged_ holds no value for them from ReadBinding,
    // and copying would put zeros over the row.
    if (binding.convert == PageBinding::kNone || binding.convert == PageBinding::kOwn) continue;
    std::memcpy(bytes + binding.field.offset, staged_.data() + binding.field.offset,
                binding.field.size);
  }
  StoreRecord(row);
}

void PropertyPage::LoadRecord(const void*) {}

void PropertyPage::StoreRecord(void*) const {}

void PropertyPage::ControlFields(uint16_t, std::vector<FieldSpan>*) const {}

std::vector<int32_t> PropertyPage::FillList(uint16_t id,
                                            std::vector<std::pair<std::string, int32_t>> items,
                                            bool sorted) {
  if (sorted) {
    // The stable sort keeps rows whose names differ only in case in their incoming order, so their
    // entries do not swap between loads.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      return base::CompareIgnoreCase(a.first, b.first) < 0;
    });
  }
  std::vector<std::string> texts;
  std::vector<int32_t> data;
  for (auto& [text, value] : items) {
    texts.push_back(std::move(text));
    data.push_back(value);
  }
  controls_->SetItems(id, texts);
  return data;
}

std::string PropertyPage::ReadText(uint16_t id, size_t size) const {
  std::string text = controls_->GetText(id);
  const std::optional<std::string> bytes = base::Utf8ToCp1251(text);
  // One byte is reserved for the terminator: a 32-byte field takes 31 characters in Windows-1251,
  // Cyrillic included. Text with no form in that code page, or with a NUL inside, is refused too.
  // The conversion is only a check; the caller gets the original text.
  if (!bytes || bytes->size() + 1 > size || bytes->find('\0') != std::string::npos)
    throw InvalidPageValue{id};
  return text;
}

int32_t PropertyPage::ReadInt(uint16_t id, int32_t lo, int32_t hi) const {
  int32_t value = 0;
  try {
    value = controls_->GetInt(id);
  } catch (base::StatusCode) {
    // Turns the control's status code into the exception Apply catches, adding the id of the
    // control to focus.
    throw InvalidPageValue{id};
  }
  if (value < lo || value > hi) throw InvalidPageValue{id};
  return value;
}

double PropertyPage::ReadDouble(uint16_t id) const {
  const std::optional<double> value = client::ParseDouble(controls_->GetText(id));
  if (!value) throw InvalidPageValue{id};
  return *value;
}

void PropertyPage::OnEditNotApplied(uint64_t load, const std::vector<bool>& mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (load != loads_ || controls_ == nullptr) return;
  // Marks are added to those made since the Apply, so newer typing stays marked as well. touched_
  // may be empty after that Apply and needs room for the mask.
  touched_.resize(std::max(touched_.size(), mask.size()));
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) touched_[i] = true;
  modified_ = true;
  EnableButtons(true);
}

void PropertyPage::OnEditUnknown() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A count, not a flag, because an Apply on several rows records one edit for each. With three
  // unknown, the line stays until the third is settled.
  ++unknown_edits_;
  ShowOutcome();
}

void PropertyPage::OnEditSettled() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (unknown_edits_ > 0) --unknown_edits_;
  ShowOutcome();
}

void PropertyPage::ShowOutcome() {
  // The count goes on changing while no controls are attached, and the next Create shows it.
  if (controls_ == nullptr) return;
  controls_->SetText(kOutcome, unknown_edits_ > 0 ? kUnknownText : "");
  controls_->Show(kOutcome, unknown_edits_ > 0);
}

// Does not check controls_ itself; each caller has done so.
void PropertyPage::EnableButtons(bool enabled) {
  controls_->Enable(kApply, enabled);
  controls_->Enable(kCancel, enabled);
}

}  // namespace views
