#include "client/views/config/property_page.h"

#include <cstring>
#include <utility>

#include "client/app/edit_history.h"
#include "client/app/operator_prompts.h"
#include "client/link/field_text.h"
#include "common/base/code_page.h"
#include "common/base/status.h"
#include "common/model/config_table.h"

namespace views {

PropertyPage::PropertyPage(int32_t dialog_id) : dialog_id_(dialog_id) {}

PropertyPage::~PropertyPage() = default;

PageTemplate PropertyPage::GetTemplate() const {
  PageTemplate page;
  page.dialog_id = dialog_id_;
  page.controls.push_back({kName, PageControl::kEdit, "Имя:"});
  AddControls(&page.controls);
  page.controls.push_back({kApply, PageControl::kButton, "Применить"});
  page.controls.push_back({kCancel, PageControl::kButton, "Отмена"});
  return page;
}

void PropertyPage::Create(PageControls* controls) {
  controls_ = controls;
  if (controls_ == nullptr) return;
  loading_ = true;
  OnInitDialog();
  EnableButtons(false);
  loading_ = false;
}

const model::RecordType& PropertyPage::type() const { return table_->type(); }

void PropertyPage::OnCommand(uint16_t id, uint16_t code) {
  if (controls_ == nullptr) return;
  if (id == kApply) {
    if (code == 0) Apply();
    return;
  }
  if (id == kCancel) {
    if (code == 0) Revert();
    return;
  }
  if (OnControl(id, code)) return;
  if (code == 0 || code == 1 || code == 5 || code == 0x300) MarkModified(id);
}

bool PropertyPage::OnControl(uint16_t, uint16_t) { return false; }

void PropertyPage::MarkModified(uint16_t id) {
  if (loading_ || controls_ == nullptr) return;
  EnableButtons(true);
  modified_ = true;
  if (table_ == nullptr) return;
  std::vector<FieldSpan> spans;
  ControlFields(id, &spans);
  touched_.resize(table_->record_size());
  for (const FieldSpan& span : spans) {
    for (uint32_t i = span.offset; i < span.offset + span.size && i < touched_.size(); ++i)
      touched_[i] = true;
  }
}

bool PropertyPage::Apply() {
  if (controls_ == nullptr) return false;
  if (!rows_.empty() && table_ != nullptr) {
    try {
      name_ = ReadText(kName, model::GetNameField(type()).size);
      ReadControls();
    } catch (const InvalidPageValue& invalid) {
      controls_->ReportInvalid(invalid.control);
      return false;
    }
    const size_t size = table_->record_size();
    std::vector<bool> mask = touched_;
    mask.resize(size);
    if (rows_.size() > 1 && !NamesEveryRow()) {
      // A name is one object's own here: a changed one is refused aloud,
      // never dropped while the rest is applied.
      for (uint8_t field_id : {model::FIELD_NAME, model::FIELD_ALIAS}) {
        const model::FieldDescriptor* field = type().FindField(field_id);
        if (field == nullptr) continue;
        for (int32_t i = field->offset; i < field->offset + field->size; ++i) {
          if (!mask[static_cast<size_t>(i)]) continue;
          app::ShowMessage(kOwnNamesText, kOwnNamesCaption, app::MessageIcon::kWarning);
          return false;
        }
      }
    }
    std::vector<uint8_t> stored(size);
    std::vector<uint8_t> merged(size);
    for (int32_t id : rows_) {
      const void* row = table_->FindRow(id);
      if (row == nullptr) continue;
      std::memcpy(stored.data(), row, size);
      StoreRecord(stored.data());
      std::memcpy(merged.data(), row, size);
      for (size_t i = 0; i < size; ++i)
        if (mask[i]) merged[i] = stored[i];
      if (recorder_) {
        recorder_(table_->kind(), row, merged.data());
      } else {
        app::EditHistory::Instance().RecordEditRow(table_->kind(), row, merged.data());
      }
    }
  }
  EnableButtons(false);
  modified_ = false;
  touched_.clear();
  return true;
}

void PropertyPage::Revert() {
  if (controls_ == nullptr) return;
  if (!rows_.empty() && table_ != nullptr) {
    const void* row = table_->FindRow(*rows_.begin());
    loading_ = true;
    if (row != nullptr) LoadRecord(row);
    EnableButtons(false);
    modified_ = false;
    touched_.clear();
    loading_ = false;
  }
}

void PropertyPage::LoadRecord(const void* row) {
  controls_->SetText(kName, client::FieldValueToText(row, model::GetNameField(type())));
}

void PropertyPage::StoreRecord(void* row) const {
  model::SetFieldText(model::GetNameField(type()), row, name_);
}

void PropertyPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  if (id != kName) return;
  const model::FieldDescriptor& field = model::GetNameField(type());
  spans->push_back({static_cast<uint32_t>(field.offset), static_cast<uint32_t>(field.size)});
}

std::string PropertyPage::ReadText(uint16_t id, size_t size) const {
  std::string text = controls_->GetText(id);
  const std::optional<std::string> bytes = base::Utf8ToCp1251(text);
  if (!bytes || bytes->size() + 1 > size || bytes->find('\0') != std::string::npos)
    throw InvalidPageValue{id};
  return text;
}

int32_t PropertyPage::ReadInt(uint16_t id, int32_t lo, int32_t hi) const {
  int32_t value = 0;
  try {
    value = controls_->GetInt(id);
  } catch (base::StatusCode) {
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

void PropertyPage::EnableButtons(bool enabled) {
  controls_->Enable(kApply, enabled);
  controls_->Enable(kCancel, enabled);
}

}  // namespace views
