#include "client/views/config/signal_pages.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/link/field_text.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/config_table.h"
#include "common/model/object_tree.h"

namespace views {
namespace {

constexpr char kNone[] = "<Нет>";
constexpr char kServer[] = "<Сервер>";
constexpr char kServerText[] = "Server";
const char* const kChannelNames[] = {"Основной", "Резервный", "Управление"};

model::ConfigStore& Store() {
  model::ConfigStore* store = model::GetConfigStore();
  if (store == nullptr) model::ThrowNoTable();
  return *store;
}

// The channel field of a tag row by index: C1_ITEM, C2_ITEM, CONTROL_ITEM.
FieldSpan ChannelSpan(int32_t index) {
  switch (index) {
    case 1:
      return PAGE_FIELD(model::TagRecord, c2_item);
    case 2:
      return PAGE_FIELD(model::TagRecord, control_item);
    default:
      return PAGE_FIELD(model::TagRecord, c1_item);
  }
}

model::Text<51>& ChannelField(model::TagRecord& tag, int32_t index) {
  return index == 1 ? tag.c2_item : index == 2 ? tag.control_item : tag.c1_item;
}

// NAME of every row of a table, with its id, in id order.
std::vector<std::pair<std::string, int32_t>> RowNames(model::TableKind kind) {
  const model::ConfigTable& table = Store().schema().GetTable(kind);
  const model::FieldDescriptor& name = model::GetNameField(table.type());
  std::vector<std::pair<std::string, int32_t>> items;
  table.ForEachRow([&](int32_t id, const void* row) {
    items.emplace_back(model::GetFieldText(name, row), id);
  });
  return items;
}

}  // namespace

std::vector<int32_t> SignalPage::FillList(uint16_t id,
                                          std::vector<std::pair<std::string, int32_t>> items,
                                          bool sorted) {
  if (sorted) {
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
  controls()->SetItems(id, texts);
  return data;
}

int32_t SignalPage::SelectedData(const PageControls& controls, uint16_t id,
                                 const std::vector<int32_t>& data) {
  const int32_t selection = controls.GetSelection(id);
  return selection >= 0 && static_cast<size_t>(selection) < data.size() ? data[selection] : 0;
}

void SignalPage::SelectData(PageControls* controls, uint16_t id, const std::vector<int32_t>& data,
                            int32_t value) {
  const auto found = std::find(data.begin(), data.end(), value);
  controls->SetSelection(id, found == data.end() ? -1 : static_cast<int32_t>(found - data.begin()));
}

void SignalPage::AddSignalControls(std::vector<PageControl>* controls) const {
  controls->push_back({kAlias, PageControl::kEdit, "Алиас:"});
  controls->push_back({kSeverity, PageControl::kDigits, "Важность:", 0, 100});
  controls->push_back({0, PageControl::kGroup, "Источник данных"});
  controls->push_back({kChannel, PageControl::kList, "Канал:"});
  controls->push_back({kDevice, PageControl::kList, "Устройство:"});
  controls->push_back({kElement, PageControl::kEditList, "Элемент:"});
  controls->push_back({kFormulaCheck, PageControl::kCheckBox, "Формула:"});
  controls->push_back({kFormula, PageControl::kMultiLine, ""});
  controls->push_back({0, PageControl::kGroup, ""});
  controls->push_back({kStaleCheck, PageControl::kCheckBox, "Контроль устаревания"});
  controls->push_back({kStaleTime, PageControl::kDigits, "Время (с):"});
  controls->push_back({0, PageControl::kGroup, "Архивирование"});
  controls->push_back({kHistoricalDb, PageControl::kList, "База данных:"});
  controls->push_back({0, PageControl::kGroup, "Эмуляция"});
  controls->push_back({kSimulate, PageControl::kCheckBox, "Эмуляция"});
  controls->push_back({kSimulationSignal, PageControl::kList, "Сигнал:"});
}

void SignalPage::OnInitDialog() {
  controls()->SetItems(kChannel, {kChannelNames[0], kChannelNames[1], kChannelNames[2]});
  controls()->SetSelection(kChannel, 0);
}

bool SignalPage::OnControl(uint16_t id, uint16_t code) {
  switch (id) {
    case kChannel:
      if (code == 1) OnChannelChanged();
      return true;
    case kDevice:
      if (code == 1 && !loading()) FillElements(GetSelectedDevice());
      return false;
    case kStaleCheck:
      if (code == 0) {
        const bool on = controls()->IsChecked(kStaleCheck);
        controls()->Enable(kStaleTime, on);
        if (on) controls()->Focus(kStaleTime);
      }
      return false;
    case kFormulaCheck:
      if (code == 0) {
        ShowFormula(controls()->IsChecked(kFormulaCheck));
        if (controls()->IsChecked(kFormulaCheck)) controls()->Focus(kFormula);
      }
      return false;
    default:
      return false;
  }
}

void SignalPage::ShowFormula(bool formula) {
  controls()->SetChecked(kFormulaCheck, formula);
  controls()->Enable(kDevice, !formula);
  controls()->Enable(kElement, !formula);
  controls()->Enable(kFormula, formula);
}

void SignalPage::FillDevices() {
  std::vector<std::pair<std::string, int32_t>> items = {{kNone, 0}, {kServer, 1}};
  std::vector<model::RowRef> refs = {model::RowRef{}, kServerDevice};
  const auto trees = Store().trees();
  if (trees.size() > 1) {
    // Depth first, in the tree's own order; the list sorts them.
    std::vector<model::ObjectTreeNode*> stack;
    for (model::ObjectTreeNode* child = trees[1]->root()->first_child(); child != nullptr;
         child = child->next_sibling())
      stack.push_back(child);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      model::ObjectTreeNode* node = stack.back();
      stack.pop_back();
      items.emplace_back(node->GetPath(), static_cast<int32_t>(refs.size()));
      refs.push_back(node->ref());
      std::vector<model::ObjectTreeNode*> children;
      for (model::ObjectTreeNode* child = node->first_child(); child != nullptr;
           child = child->next_sibling())
        children.push_back(child);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
  const std::vector<int32_t> order = FillList(kDevice, std::move(items), true);
  devices_.clear();
  for (int32_t index : order) devices_.push_back(refs[index]);
}

void SignalPage::FillElements(const std::string& device) {
  elements_.clear();
  if (!device.empty()) client::ServerStatisticItems(Store(), device, &elements_);
  std::stable_sort(elements_.begin(), elements_.end(), [](const auto& a, const auto& b) {
    return base::CompareIgnoreCase(a.display_name, b.display_name) < 0;
  });
  std::vector<std::string> names;
  for (const model::ChannelName& element : elements_) names.emplace_back(element.display_name);
  controls()->SetItems(kElement, names);
}

void SignalPage::SelectDevice(const std::string& device) {
  model::RowRef ref;
  if (base::EqualsIgnoreCase(device, kServerText)) {
    ref = kServerDevice;
  } else {
    ref = model::ParseDeviceRef(Store(), device);
  }
  const auto found = std::find(devices_.begin(), devices_.end(), ref);
  controls()->SetSelection(
      kDevice, found == devices_.end() ? -1 : static_cast<int32_t>(found - devices_.begin()));
  FillElements(device);
}

std::string SignalPage::GetSelectedDevice() const {
  const int32_t selection = controls()->GetSelection(kDevice);
  if (selection < 0 || static_cast<size_t>(selection) >= devices_.size()) return {};
  const model::RowRef ref = devices_[selection];
  if (ref == kServerDevice) return kServerText;
  if (ref.kind == 0) return {};
  return model::FormatDeviceRef(ref.kind, ref.id);
}

std::string SignalPage::GetChannelText() const {
  if (controls()->IsChecked(kFormulaCheck)) return controls()->GetText(kFormula);
  std::string element = controls()->GetText(kElement);
  for (const model::ChannelName& known : elements_) {
    if (element == known.display_name) {
      element = known.name;
      break;
    }
  }
  return model::JoinItemPath(GetSelectedDevice(), element);
}

void SignalPage::OnChannelChanged() {
  int32_t index = controls()->GetSelection(kChannel);
  if (index < 0 || index >= kChannelCount) index = 0;
  if (index == channel_index_) return;
  channels_[channel_index_] = GetChannelText();
  SelectChannel(index);
}

void SignalPage::SelectChannel(int32_t index) {
  channel_index_ = index;
  controls()->SetSelection(kChannel, index);
  const std::string& text = channels_[index];
  std::string device;
  std::string element;
  if (text.empty() || model::SplitItemPath(text, &device, &element)) {
    ShowFormula(false);
    SelectDevice(device);
    std::string shown = element;
    for (const model::ChannelName& known : elements_) {
      if (element == known.name) {
        shown = known.display_name;
        break;
      }
    }
    controls()->SetText(kElement, shown);
    controls()->SetText(kFormula, "");
  } else {
    ShowFormula(true);
    SelectDevice("");
    controls()->SetText(kElement, "");
    controls()->SetText(kFormula, text);
  }
}

void SignalPage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  const auto& tag = *static_cast<const model::TagRecord*>(row);
  controls()->SetText(kAlias, tag.alias.Get());
  controls()->SetInt(kSeverity, tag.severity);
  historical_dbs_ = FillList(kHistoricalDb, [] {
    auto items = RowNames(model::TABLE_HISTORICAL_DB);
    items.insert(items.begin(), {kNone, 0});
    return items;
  }(), true);
  SelectData(controls(), kHistoricalDb, historical_dbs_, tag.historical_db);
  channels_ = {tag.c1_item.Get(), tag.c2_item.Get(), tag.control_item.Get()};
  FillDevices();
  SelectChannel(0);
  controls()->SetChecked(kStaleCheck, tag.stale_period != 0);
  controls()->SetInt(kStaleTime, tag.stale_period != 0 ? tag.stale_period : 300);
  controls()->Enable(kStaleTime, tag.stale_period != 0);
  controls()->SetChecked(kSimulate, tag.simulate != 0 && tag.simulate != 255);
  simulation_signals_ = FillList(kSimulationSignal, [] {
    auto items = RowNames(model::TABLE_SIM_ITEM);
    items.insert(items.begin(), {kNone, 0});
    return items;
  }(), true);
  const auto found =
      std::find(simulation_signals_.begin(), simulation_signals_.end(), tag.simulation_signal);
  controls()->SetSelection(kSimulationSignal,
                           found == simulation_signals_.end()
                               ? 0
                               : static_cast<int32_t>(found - simulation_signals_.begin()));
}

void SignalPage::ReadControls() {
  alias_ = ReadText(kAlias, sizeof(model::TagRecord::alias));
  severity_ = ReadInt(kSeverity, 0, 255);
  historical_db_ = SelectedData(*controls(), kHistoricalDb, historical_dbs_);
  channels_[channel_index_] = GetChannelText();
  // Nothing is cut: a channel over its field is refused where it is typed.
  for (int32_t i = 0; i < kChannelCount; ++i) {
    const std::optional<std::string> bytes = base::Utf8ToCp1251(channels_[i]);
    if (bytes && bytes->size() < kChannelSize && bytes->find('\0') == std::string::npos) continue;
    if (i != channel_index_) SelectChannel(i);
    throw InvalidPageValue{controls()->IsChecked(kFormulaCheck) ? kFormula : kElement};
  }
  stale_period_ = controls()->IsChecked(kStaleCheck)
                      ? ReadInt(kStaleTime, 0, std::numeric_limits<int32_t>::max())
                      : 0;
  simulate_ = controls()->IsChecked(kSimulate);
  simulation_signal_ = SelectedData(*controls(), kSimulationSignal, simulation_signals_);
}

void SignalPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  auto& tag = *static_cast<model::TagRecord*>(row);
  tag.alias.Set(alias_);
  tag.severity = static_cast<uint8_t>(severity_);
  tag.historical_db = historical_db_;
  for (int32_t i = 0; i < kChannelCount; ++i) ChannelField(tag, i).Set(channels_[i]);
  tag.stale_period = stale_period_;
  tag.simulate = simulate_ ? 1 : 0;
  tag.simulation_signal = simulation_signal_;
}

void SignalPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  switch (id) {
    case kAlias:
      spans->push_back(PAGE_FIELD(model::TagRecord, alias));
      break;
    case kSeverity:
      spans->push_back(PAGE_FIELD(model::TagRecord, severity));
      break;
    case kDevice:
    case kElement:
    case kFormulaCheck:
    case kFormula:
      spans->push_back(ChannelSpan(channel_index_));
      break;
    case kStaleCheck:
    case kStaleTime:
      spans->push_back(PAGE_FIELD(model::TagRecord, stale_period));
      break;
    case kHistoricalDb:
      spans->push_back(PAGE_FIELD(model::TagRecord, historical_db));
      break;
    case kSimulate:
      spans->push_back(PAGE_FIELD(model::TagRecord, simulate));
      break;
    case kSimulationSignal:
      spans->push_back(PAGE_FIELD(model::TagRecord, simulation_signal));
      break;
    default:
      break;
  }
}

// TsPage

void TsPage::AddControls(std::vector<PageControl>* controls) const {
  AddSignalControls(controls);
  controls->push_back({kInversion, PageControl::kCheckBox, "Инверсия"});
  controls->push_back({0, PageControl::kGroup, "Формат"});
  controls->push_back({kParams, PageControl::kList, "Параметры:"});
}

void TsPage::LoadRecord(const void* row) {
  SignalPage::LoadRecord(row);
  const auto* record = model::AsRecord<model::TsRecord>(row);
  controls()->SetChecked(kInversion, record->inversion != 0);
  auto items = RowNames(model::TABLE_TS_PARAMS);
  items.insert(items.begin(), {"<По умолчанию>", 0});
  params_list_ = FillList(kParams, std::move(items), false);
  // PARAMS 0 names no row: nothing is selected then.
  if (record->params == 0) {
    controls()->SetSelection(kParams, -1);
  } else {
    SelectData(controls(), kParams, params_list_, record->params);
  }
}

void TsPage::ReadControls() {
  SignalPage::ReadControls();
  inversion_ = controls()->IsChecked(kInversion);
  params_ = SelectedData(*controls(), kParams, params_list_);
}

void TsPage::StoreRecord(void* row) const {
  SignalPage::StoreRecord(row);
  auto* record = static_cast<model::TsRecord*>(row);
  record->inversion = inversion_ ? 1 : 0;
  record->params = params_;
}

void TsPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  SignalPage::ControlFields(id, spans);
  if (id == kInversion) spans->push_back(PAGE_FIELD(model::TsRecord, inversion));
  if (id == kParams) spans->push_back(PAGE_FIELD(model::TsRecord, params));
}

// TitPage

void TitPage::AddControls(std::vector<PageControl>* controls) const {
  AddSignalControls(controls);
  controls->push_back({0, PageControl::kGroup, "Преобразование и диапазоны"});
  controls->push_back({kNoConversion, PageControl::kRadio, "Нет"});
  controls->push_back({kLinear, PageControl::kRadio, "Линейное"});
  controls->push_back({kEuLo, PageControl::kEdit, "Лог мин:"});
  controls->push_back({kEuHi, PageControl::kEdit, "Лог макс:"});
  controls->push_back({kIrLo, PageControl::kEdit, "Физ мин:"});
  controls->push_back({kIrHi, PageControl::kEdit, "Физ макс:"});
  controls->push_back({kClamping, PageControl::kCheckBox, "Ограничение диапазона"});
  controls->push_back({0, PageControl::kGroup, ""});
  controls->push_back({kFormat, PageControl::kEditList, "Формат:"});
  controls->push_back({kUnits, PageControl::kEditList, "Ед. изм.:"});
}

bool TitPage::OnControl(uint16_t id, uint16_t code) {
  if ((id == kNoConversion || id == kLinear) && code == 0) EnableRange();
  return SignalPage::OnControl(id, code);
}

void TitPage::EnableRange() {
  const bool linear = !controls()->IsChecked(kNoConversion);
  controls()->Enable(kIrLo, linear);
  controls()->Enable(kIrHi, linear);
}

void TitPage::LoadRecord(const void* row) {
  SignalPage::LoadRecord(row);
  const auto* record = model::AsRecord<model::TitRecord>(row);
  controls()->SetText(kEuLo, base::DoubleToString(record->eu_lo));
  controls()->SetText(kEuHi, base::DoubleToString(record->eu_hi));
  controls()->SetText(kIrLo, base::DoubleToString(record->ir_lo));
  controls()->SetText(kIrHi, base::DoubleToString(record->ir_hi));
  controls()->SetChecked(kClamping, record->clamping != 0);
  controls()->SetChecked(kNoConversion, record->conversion == 0);
  controls()->SetChecked(kLinear, record->conversion != 0);
  EnableRange();
  controls()->SetText(kFormat, record->fmt.Get());
  controls()->SetText(kUnits, record->units.Get());
}

void TitPage::ReadControls() {
  SignalPage::ReadControls();
  eu_lo_ = ReadDouble(kEuLo);
  eu_hi_ = ReadDouble(kEuHi);
  ir_lo_ = ReadDouble(kIrLo);
  ir_hi_ = ReadDouble(kIrHi);
  linear_ = controls()->IsChecked(kLinear);
  clamping_ = controls()->IsChecked(kClamping);
  format_ = ReadText(kFormat, sizeof(model::TitRecord::fmt));
  units_ = ReadText(kUnits, sizeof(model::TitRecord::units));
}

void TitPage::StoreRecord(void* row) const {
  SignalPage::StoreRecord(row);
  auto* record = static_cast<model::TitRecord*>(row);
  record->eu_lo = eu_lo_;
  record->eu_hi = eu_hi_;
  record->ir_lo = ir_lo_;
  record->ir_hi = ir_hi_;
  record->conversion = linear_ ? 1 : 0;
  record->clamping = clamping_ ? 1 : 0;
  record->fmt.Set(format_);
  record->units.Set(units_);
}

void TitPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  SignalPage::ControlFields(id, spans);
  switch (id) {
    case kEuLo:
      spans->push_back(PAGE_FIELD(model::TitRecord, eu_lo));
      break;
    case kEuHi:
      spans->push_back(PAGE_FIELD(model::TitRecord, eu_hi));
      break;
    case kIrLo:
      spans->push_back(PAGE_FIELD(model::TitRecord, ir_lo));
      break;
    case kIrHi:
      spans->push_back(PAGE_FIELD(model::TitRecord, ir_hi));
      break;
    case kNoConversion:
    case kLinear:
      spans->push_back(PAGE_FIELD(model::TitRecord, conversion));
      break;
    case kClamping:
      spans->push_back(PAGE_FIELD(model::TitRecord, clamping));
      break;
    case kFormat:
      spans->push_back(PAGE_FIELD(model::TitRecord, fmt));
      break;
    case kUnits:
      spans->push_back(PAGE_FIELD(model::TitRecord, units));
      break;
    default:
      break;
  }
}

}  // namespace views
