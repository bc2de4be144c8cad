#include "client/views/config/simple_pages.h"

#include <limits>

namespace views {
namespace {

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

}  // namespace

// GroupPage

void GroupPage::AddControls(std::vector<PageControl>* controls) const {
  controls->push_back({kSimulate, PageControl::kCheckBox, "Эмуляция"});
}

void GroupPage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  controls()->SetChecked(kSimulate, IsSetFlag(model::AsRecord<model::GroupRecord>(row)->simulate));
}

void GroupPage::ReadControls() { simulate_ = controls()->IsChecked(kSimulate); }

void GroupPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  static_cast<model::GroupRecord*>(row)->simulate = simulate_ ? 1 : 0;
}

void GroupPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  if (id == kSimulate) spans->push_back(PAGE_FIELD(model::GroupRecord, simulate));
}

// HistoricalDbPage

void HistoricalDbPage::AddControls(std::vector<PageControl>* controls) const {
  controls->push_back({kDepth, PageControl::kDigits, "Глубина (дн):", 1, 999});
}

void HistoricalDbPage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  controls()->SetText(
      kDepth, std::to_string(static_cast<uint32_t>(
                  model::AsRecord<model::HistoricalDbRecord>(row)->depth)));
}

void HistoricalDbPage::ReadControls() { depth_ = ReadInt(kDepth, 0, kIntMax); }

void HistoricalDbPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  static_cast<model::HistoricalDbRecord*>(row)->depth = depth_;
}

void HistoricalDbPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  if (id == kDepth) spans->push_back(PAGE_FIELD(model::HistoricalDbRecord, depth));
}

// ExprPage

void ExprPage::AddControls(std::vector<PageControl>* controls) const {
  controls->push_back({kExpr, PageControl::kMultiLine, "Выражение:"});
}

void ExprPage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  controls()->SetText(kExpr, model::AsRecord<model::ExprRecord>(row)->expr.Get());
}

void ExprPage::ReadControls() { expr_ = ReadText(kExpr, sizeof(model::ExprRecord::expr)); }

void ExprPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  static_cast<model::ExprRecord*>(row)->expr.Set(expr_);
}

void ExprPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  if (id == kExpr) spans->push_back(PAGE_FIELD(model::ExprRecord, expr));
}

// SimItemPage

void SimItemPage::AddControls(std::vector<PageControl>* controls) const {
  controls->push_back({0, PageControl::kGroup, "Тип сигнала"});
  const char* shapes[] = {"Случайный", "Пилообразный", "Скачкообразный", "Синусоидальный",
                          "Косинусоидальный"};
  for (uint16_t i = 0; i < 5; ++i)
    controls->push_back({static_cast<uint16_t>(kRandom + i), PageControl::kRadio, shapes[i]});
  controls->push_back({0, PageControl::kGroup, ""});
  controls->push_back({kPeriod, PageControl::kEdit, "Период (мс):"});
  controls->push_back({kUpdateInterval, PageControl::kEdit, "Частота обновления (мс):"});
  controls->push_back({kPhase, PageControl::kEdit, "Фаза (мс):"});
}

void SimItemPage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  const auto* record = model::AsRecord<model::SimItemRecord>(row);
  const int typ = record->typ >= 1 && record->typ <= 4 ? record->typ : 0;
  for (uint16_t i = 0; i < 5; ++i) controls()->SetChecked(kRandom + i, i == typ);
  controls()->SetInt(kPeriod, record->period == -1 ? 60000 : record->period);
  controls()->SetInt(kUpdateInterval, record->update_interval == -1 ? 1000 : record->update_interval);
  controls()->SetInt(kPhase, record->phase == -1 ? 0 : record->phase);
}

void SimItemPage::ReadControls() {
  typ_ = 0;
  for (uint8_t i = 1; i < 5; ++i)
    if (controls()->IsChecked(kRandom + i)) typ_ = i;
  period_ = ReadInt(kPeriod, kIntMin, kIntMax);
  update_interval_ = ReadInt(kUpdateInterval, kIntMin, kIntMax);
  phase_ = ReadInt(kPhase, kIntMin, kIntMax);
}

void SimItemPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  auto* record = static_cast<model::SimItemRecord*>(row);
  record->typ = typ_;
  record->period = period_;
  record->update_interval = update_interval_;
  record->phase = phase_;
}

void SimItemPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  if (id >= kRandom && id < kRandom + 5) spans->push_back(PAGE_FIELD(model::SimItemRecord, typ));
  if (id == kPeriod) spans->push_back(PAGE_FIELD(model::SimItemRecord, period));
  if (id == kUpdateInterval) spans->push_back(PAGE_FIELD(model::SimItemRecord, update_interval));
  if (id == kPhase) spans->push_back(PAGE_FIELD(model::SimItemRecord, phase));
}

// ModbusDevicePage

void ModbusDevicePage::AddControls(std::vector<PageControl>* controls) const {
  controls->push_back({kDisabled, PageControl::kCheckBox, "Отключено"});
  controls->push_back({kAddress, PageControl::kDigits, "Адрес:", 0, 255});
  controls->push_back({kRepeatCount, PageControl::kDigits, "Число повторов при неответе:", 0, 255});
}

void ModbusDevicePage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  const auto* record = model::AsRecord<model::ModbusDeviceRecord>(row);
  controls()->SetChecked(kDisabled, IsSetFlag(record->disabled));
  controls()->SetInt(kAddress, record->address);
  controls()->SetInt(kRepeatCount, record->repeat_count);
}

void ModbusDevicePage::ReadControls() {
  disabled_ = controls()->IsChecked(kDisabled);
  address_ = static_cast<uint8_t>(ReadInt(kAddress, 0, 255));
  repeat_count_ = static_cast<uint8_t>(ReadInt(kRepeatCount, 0, 255));
}

void ModbusDevicePage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  auto* record = static_cast<model::ModbusDeviceRecord*>(row);
  record->disabled = disabled_ ? 1 : 0;
  record->address = address_;
  record->repeat_count = repeat_count_;
}

void ModbusDevicePage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  if (id == kDisabled) spans->push_back(PAGE_FIELD(model::ModbusDeviceRecord, disabled));
  if (id == kAddress) spans->push_back(PAGE_FIELD(model::ModbusDeviceRecord, address));
  if (id == kRepeatCount) spans->push_back(PAGE_FIELD(model::ModbusDeviceRecord, repeat_count));
}

// TsParamsPage

void TsParamsPage::AddControls(std::vector<PageControl>* controls) const {
  controls->push_back({kLabelOpen, PageControl::kEditList, "Подпись 0:"});
  controls->push_back({kLabelClose, PageControl::kEditList, "Подпись 1:"});
  controls->push_back({kColorOpen, PageControl::kColorList, "Цвет 0:"});
  controls->push_back({kColorClose, PageControl::kColorList, "Цвет 1:"});
}

void TsParamsPage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  const auto* record = model::AsRecord<model::TsParamsRecord>(row);
  controls()->SetText(kLabelOpen, record->lbl_open.Get());
  controls()->SetText(kLabelClose, record->lbl_close.Get());
  auto color = [](uint8_t value) { return value >= 1 && value <= 8 ? int32_t{value} : -1; };
  controls()->SetSelection(kColorOpen, color(record->clr_open));
  controls()->SetSelection(kColorClose, color(record->clr_close));
}

void TsParamsPage::ReadControls() {
  label_open_ = ReadText(kLabelOpen, sizeof(model::TsParamsRecord::lbl_open));
  label_close_ = ReadText(kLabelClose, sizeof(model::TsParamsRecord::lbl_close));
  auto color = [this](uint16_t id) {
    const int32_t selection = controls()->GetSelection(id);
    return static_cast<uint8_t>(selection >= 1 && selection <= 8 ? selection : 0);
  };
  color_open_ = color(kColorOpen);
  color_close_ = color(kColorClose);
}

void TsParamsPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  auto* record = static_cast<model::TsParamsRecord*>(row);
  record->lbl_open.Set(label_open_);
  record->lbl_close.Set(label_close_);
  record->clr_open = color_open_;
  record->clr_close = color_close_;
}

void TsParamsPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  if (id == kLabelOpen) spans->push_back(PAGE_FIELD(model::TsParamsRecord, lbl_open));
  if (id == kLabelClose) spans->push_back(PAGE_FIELD(model::TsParamsRecord, lbl_close));
  if (id == kColorOpen) spans->push_back(PAGE_FIELD(model::TsParamsRecord, clr_open));
  if (id == kColorClose) spans->push_back(PAGE_FIELD(model::TsParamsRecord, clr_close));
}

}  // namespace views
