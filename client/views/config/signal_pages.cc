/*
 * Binds the controls of two signal pages to record fields and handles by hand what a plain binding
 * can't: three channel texts that share one set of device, element and formula controls. Loading
 * copies the texts into channels_; a switch of channel keeps the text shown and displays another;
 * reading takes the one shown, checks all three and leaves them for StoreRecord to write.
 * channel_index_ tells which text the controls stand for, so a switch must take the old text
 * before it moves the index. devices_ and elements_ follow the order of their lists and have to be
 * refilled together with them.
 */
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
// This is the text kept in a channel; the bracketed name above is only what the list shows.
constexpr char kServerText[] = "Server";
const char* const kChannelNames[] = {"Основной", "Резервный", "Управление"};

// Callers use the reference without a check of their own; this relies on ThrowNoTable not
// returning.
model::ConfigStore& Store(model::ConfigStore* store) {
  if (store == nullptr) model::ThrowNoTable();
  return *store;
}

// The channel field of a tag row by index: C1_ITEM, C2_ITEM, CONTROL_ITEM.
FieldSpan ChannelSpan(int32_t index) {
  // This mapping, ChannelField and the order in which LoadRecord fills channels_ have to agree.
  // Otherwise a change would mark one field while the store writes another.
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

}  // namespace

// The base class needs the whole list at once, so a lambda called on the spot builds it. It runs
// before this page's members exist and may use only `own`.
SignalPage::SignalPage(int32_t dialog_id, PageBindings own)
    : PropertyPage(dialog_id, [&own] {
        using R = model::TagRecord;
        // The stale check and the stale time both name stale_period, since one field holds both: 0
        // means off, any other value is the time. The channel controls name no field here because
        // theirs depends on the channel shown; ControlFields supplies it.
        PageBindings b = {
            bind::Text(kAlias, PageControl::kEdit, "Алиас:", PAGE_FIELD(R, alias)),
            bind::Int(kSeverity, PageControl::kDigits, "Важность:", PAGE_FIELD(R, severity), 0,
                      255)
                .Steps(0, 100),
            bind::Group("Источник данных"),
            // The channels: the page's own, the change marking the one shown.
            bind::Own(kChannel, PageControl::kList, "Канал:"),
            bind::Own(kDevice, PageControl::kList, "Устройство:"),
            bind::Own(kElement, PageControl::kEditList, "Элемент:"),
            bind::Own(kFormulaCheck, PageControl::kCheckBox, "Формула:"),
            bind::Own(kFormula, PageControl::kMultiLine, ""),
            bind::Group(""),
            bind::Own(kStaleCheck, PageControl::kCheckBox, "Контроль устаревания",
                      PAGE_FIELD(R, stale_period)),
            bind::Own(kStaleTime, PageControl::kDigits, "Время (с):", PAGE_FIELD(R, stale_period)),
            bind::Group("Архивирование"),
            bind::RowList(kHistoricalDb, "База данных:", PAGE_FIELD(R, historical_db),
                          model::TABLE_HISTORICAL_DB, kNone, true),
            bind::Group("Эмуляция"),
            bind::Flag(kSimulate, "Эмуляция", PAGE_FIELD(R, simulate)),
            bind::RowList(kSimulationSignal, "Сигнал:", PAGE_FIELD(R, simulation_signal),
                          model::TABLE_SIM_ITEM, kNone, true)
                .Missing(0),
        };
        b.insert(b.end(), own.begin(), own.end());
        return b;
      }()) {}

void SignalPage::OnInitDialog() {
  // The entries go in by channel index, so the list's selection can be used directly as an index
  // into channels_.
  controls()->SetItems(kChannel, {kChannelNames[0], kChannelNames[1], kChannelNames[2]});
  controls()->SetSelection(kChannel, 0);
}

bool SignalPage::OnControl(uint16_t id, uint16_t code) {
  // A switch of channel returns true and the other cases false, because a switch only shows
  // another text and isn't an edit of the record.
  switch (id) {
    case kChannel:
      if (code == 1) OnChannelChanged();
      return true;
    case kDevice:
      // While the page loads, SelectDevice fills the elements itself, so the handler stays out.
      if (code == 1 && !loading()) FillElements(GetSelectedDevice());
      return false;
    case kStaleCheck:
      if (code == 0) {
        const bool on = controls()->IsChecked(kStaleCheck);
        controls()->Enable(kStaleTime, on);
        // The focus moves only on a click; LoadRecord sets the same enabled state without touching
        // it.
        if (on) controls()->Focus(kStaleTime);
      }
      return false;
    case kFormulaCheck:
      if (code == 0) {
        // Only the enabled state flips here. Both halves keep their contents, so clearing the
        // check brings back the device and element chosen before.
        ShowFormula(controls()->IsChecked(kFormulaCheck));
        if (controls()->IsChecked(kFormulaCheck)) controls()->Focus(kFormula);
      }
      return false;
    default:
      return false;
  }
}

// GetChannelText goes by the check mark alone, so the mark and the enabled half have to change
// together.
void SignalPage::ShowFormula(bool formula) {
  controls()->SetChecked(kFormulaCheck, formula);
  controls()->Enable(kDevice, !formula);
  controls()->Enable(kElement, !formula);
  controls()->Enable(kFormula, formula);
}

void SignalPage::FillDevices() {
  // Each item carries its position in refs: none is 0, the server 1, the first device 2. The two
  // vectors have to grow in step.
  std::vector<std::pair<std::string, int32_t>> items = {{kNone, 0}, {kServer, 1}};
  std::vector<model::RowRef> refs = {model::RowRef{}, kServerDevice};
  const auto trees = Store(config_store()).trees();
  // The devices come from the second tree; without it the list has just the two fixed entries.
  if (trees.size() > 1) {
    // Depth first, in the tree's own order; the list sorts them.
    std::vector<model::ObjectTreeNode*> stack;
    for (model::ObjectTreeNode* child = trees[1]->root()->first_child(); child != nullptr;
         child = child->next_sibling())
      stack.push_back(child);
    // The stack is popped from its back, so siblings go on in reverse. For A (with child A1) and B
    // it holds B, A; A is popped, A1 pushed and popped, then B.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      model::ObjectTreeNode* node = stack.back();
      stack.pop_back();
      // Taken before the push below, so the size is the position this ref is about to get.
      items.emplace_back(node->GetPath(), static_cast<int32_t>(refs.size()));
      refs.push_back(node->ref());
      std::vector<model::ObjectTreeNode*> children;
      for (model::ObjectTreeNode* child = node->first_child(); child != nullptr;
           child = child->next_sibling())
        children.push_back(child);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
  // FillList returns the items' numbers in the order listed. If the list shows none, the second
  // device and the server, order is 0, 3, 1, and devices_ is arranged to match, so a selection
  // indexes it directly.
  const std::vector<int32_t> order = FillList(kDevice, std::move(items), true);
  devices_.clear();
  for (int32_t index : order) devices_.push_back(refs[index]);
}

void SignalPage::FillElements(const std::string& device) {
  elements_.clear();
  // An empty device leaves the element list empty.
  if (!device.empty()) client::ServerStatisticItems(Store(config_store()), device, &elements_);
  // Stable, so names that differ only in case keep the order they came in.
  std::stable_sort(elements_.begin(), elements_.end(), [](const auto& a, const auto& b) {
    return base::CompareIgnoreCase(a.display_name, b.display_name) < 0;
  });
  std::vector<std::string> names;
  for (const model::ChannelName& element : elements_) names.emplace_back(element.display_name);
  controls()->SetItems(kElement, names);
}

void SignalPage::SelectDevice(const std::string& device) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::RowRef ref;
  // The server has no row, so its text is matched first, in any letter case, and stands in the
  // list as the marker kServerDevice.
  if (base::EqualsIgnoreCase(device, kServerText)) {
    ref = kServerDevice;
  } else {
    ref = model::ParseDeviceRef(Store(config_store()), device);
  }
  // An empty ref finds the "<Нет>" entry; a device that isn't listed selects nothing (-1).
  const auto found = std::find(devices_.begin(), devices_.end(), ref);
  controls()->SetSelection(
      kDevice, found == devices_.end() ? -1 : static_cast<int32_t>(found - devices_.begin()));
  // Filled from the text and not from the selection, so the elements are also asked for when the
  // device isn't in the list.
  FillElements(device);
}

std::string SignalPage::GetSelectedDevice() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t selection = controls()->GetSelection(kDevice);
  // Covers both no selection (-1) and a list that hasn't been filled yet.
  if (selection < 0 || static_cast<size_t>(selection) >= devices_.size()) return {};
  const model::RowRef ref = devices_[selection];
  // Has to come before the test of the kind: the marker's kind is TABLE_NONE, and the server would
  // pass for the empty entry.
  if (ref == kServerDevice) return kServerText;
  if (ref.kind == 0) return {};
  return model::FormatDeviceRef(ref.kind, ref.id);
}

std::string SignalPage::GetChannelText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (controls()->IsChecked(kFormulaCheck)) return controls()->GetText(kFormula);
  std::string element = controls()->GetText(kElement);
  // The list shows display names but a channel keeps the item's name, so the text is mapped back,
  // the reverse of what SelectChannel does. A typed text that matches no entry is used as it
  // stands.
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
  // Choosing the same channel again must not reload it, or what was typed since would be replaced
  // by the older text in channels_.
  if (index == channel_index_) return;
  // Has to be read before SelectChannel overwrites the controls. Going from 0 to 2, channels_[0]
  // takes what they hold and then channels_[2] is displayed.
  channels_[channel_index_] = GetChannelText();
  SelectChannel(index);
}

// Doesn't keep the text of the channel it leaves; a caller that needs it stores it first.
void SignalPage::SelectChannel(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  channel_index_ = index;
  controls()->SetSelection(kChannel, index);
  const std::string& text = channels_[index];
  std::string device;
  std::string element;
  // A text that splits into device and element is shown in the lists, and one that doesn't is a
  // formula. An empty text counts as the first form with both parts empty.
  if (text.empty() || model::SplitItemPath(text, &device, &element)) {
    ShowFormula(false);
    // Has to precede the loop below, which searches the elements this call loads.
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
    // Clears what the previous channel left in the disabled controls, so that unticking the
    // formula starts from an empty choice.
    SelectDevice("");
    controls()->SetText(kElement, "");
    controls()->SetText(kFormula, text);
  }
}

void SignalPage::LoadRecord(const void* row) {
  const auto& tag = *static_cast<const model::TagRecord*>(row);
  channels_ = {tag.c1_item.Get(), tag.c2_item.Get(), tag.control_item.Get()};
  // The devices have to be listed before SelectChannel, which looks the channel's device up among
  // them.
  FillDevices();
  SelectChannel(0);
  controls()->SetChecked(kStaleCheck, tag.stale_period != 0);
  // With the check off, 300 is just a proposal in a disabled field; ReadControls still yields 0
  // until the box is ticked.
  controls()->SetInt(kStaleTime, tag.stale_period != 0 ? tag.stale_period : 300);
  controls()->Enable(kStaleTime, tag.stale_period != 0);
}

void SignalPage::ReadControls() {
  // Edits to the channel shown exist only in the controls until this line; the other two were kept
  // when they were switched away from.
  channels_[channel_index_] = GetChannelText();
  // Nothing is cut: a channel over its field is refused where it is typed.
  for (int32_t i = 0; i < kChannelCount; ++i) {
    // The limit applies to the encoded bytes: 50 Cyrillic letters take 100 bytes in UTF-8 but 50
    // here and pass, while 51 are refused, as one byte stays free for the terminator. A text that
    // can't be converted or that holds a zero byte is refused too.
    const std::optional<std::string> bytes = base::Utf8ToCp1251(channels_[i]);
    if (bytes && bytes->size() < kChannelSize && bytes->find('\0') == std::string::npos) continue;
    // Brings the refused channel into view, so the control named in the exception is the one
    // showing its text. That also sets the formula check, which is why it is read afterwards.
    if (i != channel_index_) SelectChannel(i);
    throw InvalidPageValue{controls()->IsChecked(kFormulaCheck) ? kFormula : kElement};
  }
  stale_period_ = controls()->IsChecked(kStaleCheck)
                      ? ReadInt(kStaleTime, 0, std::numeric_limits<int32_t>::max())
                      : 0;
}

void SignalPage::StoreRecord(void* row) const {
  auto& tag = *static_cast<model::TagRecord*>(row);
  // Writes what ReadControls gathered and checked, without looking at the controls, so the same
  // values can go into more than one row.
  for (int32_t i = 0; i < kChannelCount; ++i) ChannelField(tag, i).Set(channels_[i]);
  tag.stale_period = stale_period_;
}

void SignalPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  // Only the field of the channel shown is reported: with index 1, an edit of the element marks
  // c2_item. The channel list itself adds nothing.
  if (id == kDevice || id == kElement || id == kFormulaCheck || id == kFormula)
    spans->push_back(ChannelSpan(channel_index_));
}

// TsPage

TsPage::TsPage()
    : SignalPage(kDialogId, {
          bind::Bool(kInversion, "Инверсия", PAGE_FIELD(model::TsRecord, inversion)),
          bind::Group("Формат"),
          // PARAMS 0 names no row: nothing is selected then.
          bind::RowList(kParams, "Параметры:", PAGE_FIELD(model::TsRecord, params),
                        model::TABLE_TS_PARAMS, "<По умолчанию>", false)
              .SelectsNone(0),
      }) {}

// TitPage

TitPage::TitPage()
    : SignalPage(kDialogId, [] {
        using R = model::TitRecord;
        return PageBindings{
            bind::Group("Преобразование и диапазоны"),
            bind::Radio(kNoConversion, "Нет", PAGE_FIELD(R, conversion), 0),
            // Any CONVERSION but 0 is linear.
            bind::Radio(kLinear, "Линейное", PAGE_FIELD(R, conversion), 1).Other(),
            bind::Double(kEuLo, "Лог мин:", PAGE_FIELD(R, eu_lo)),
            bind::Double(kEuHi, "Лог макс:", PAGE_FIELD(R, eu_hi)),
            bind::Double(kIrLo, "Физ мин:", PAGE_FIELD(R, ir_lo)),
            bind::Double(kIrHi, "Физ макс:", PAGE_FIELD(R, ir_hi)),
            bind::Bool(kClamping, "Ограничение диапазона", PAGE_FIELD(R, clamping)),
            bind::Group(""),
            bind::Text(kFormat, PageControl::kEditList, "Формат:", PAGE_FIELD(R, fmt)),
            bind::Text(kUnits, PageControl::kEditList, "Ед. изм.:", PAGE_FIELD(R, units)),
        };
      }()) {}

bool TitPage::OnControl(uint16_t id, uint16_t code) {
  // The event is still passed on, since the base class decides what is returned for it.
  if ((id == kNoConversion || id == kLinear) && code == 0) EnableRange();
  return SignalPage::OnControl(id, code);
}

void TitPage::EnableRange() {
  // Asks the "Нет" button, so the physical limits stay enabled even if neither button is set. The
  // logical limits aren't touched.
  const bool linear = !controls()->IsChecked(kNoConversion);
  controls()->Enable(kIrLo, linear);
  controls()->Enable(kIrHi, linear);
}

void TitPage::LoadRecord(const void* row) {
  SignalPage::LoadRecord(row);
  // Neither LoadRecord sets the conversion buttons, so they have to hold the row's value by the
  // time this reads them.
  EnableRange();
}

}  // namespace views
