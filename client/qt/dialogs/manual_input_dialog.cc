/*
 * Builds the window from a template that depends on whether the object is discrete, then carries
 * one value through a chain of calls. OnInit fills the controls; OnOK checks the input and calls
 * Send; the publisher answers through OnCompleted or OnRemoved, which post HandleReply.
 * HandleReply ends the dialog, shows a failure, or calls Send once more for the execute after a
 * select. busy_ spans the whole operation including the question to the operator, waiting_ only
 * the time a reply is due, and violated_ holds OK back for the control condition.
 */
#include "client/qt/dialogs/manual_input_dialog.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <exception>
#include <optional>

#include "client/app/chosen_object.h"
#include "client/app/object_series.h"
#include "client/link/link_values.h"
#include "client/qt/message_box.h"
#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/config_table.h"
#include "common/model/tvq.h"

namespace ui {
namespace {

constexpr char kManualTitle[] = "Ручной ввод";
constexpr char kControlTitle[] = "Управление";
constexpr char kNotSupported[] = "Операция не поддерживается для данного объекта.";
constexpr char kSelectCaption[] = "Подготовка к управлению";
// A condition value with any of these bits is not to be trusted: bad,
// offline, failed, stale, misconfigured.
constexpr uint32_t kConditionBadQuality = 0x2E1;
// Display flags: units; bad mark and units.
constexpr uint32_t kWithUnits = 4;
constexpr uint32_t kBadMarkAndUnits = 5;

// The row of the link's object: a TS or TIT record, or null.
const model::TagRecord* FindTag(const model::ConfigStore* store, const model::ItemLink& link) {
  const model::RowRef ref = client::GetItemRowRef(link);
  // The kind test also guards the cast below, since only rows of these two tables are read as a
  // TagRecord.
  if (store == nullptr || (ref.kind != model::TABLE_TS && ref.kind != model::TABLE_TIT))
    return nullptr;
  const model::ConfigTable* table = store->schema().FindTable(ref.kind);
  return table != nullptr ? static_cast<const model::TagRecord*>(table->FindRow(ref.id)) : nullptr;
}

std::string ValueText(const model::ConfigStore* store, const model::ItemLink& link,
                      const model::TVQ& tvq, uint32_t flags) {
  // Without a store the flags have no effect: the bare number is shown, with no units and no bad
  // mark.
  if (store != nullptr) return client::FormatValue(*store, link, tvq, flags);
  return model::IsNoValue(tvq.value) ? std::string() : base::DoubleToString(tvq.value);
}

std::string ObjectName(const model::ConfigStore* store, const model::ItemLink& link) {
  const model::RowRef ref = client::GetItemRowRef(link);
  if (ref.kind != model::TABLE_NONE) return model::GetObjectName(store, ref.kind, ref.id);
  return link.source() != nullptr ? link.source()->GetDisplayText() : std::string();
}

DialogTemplate Template(const model::ConfigStore* store, const model::ItemLink& link, bool manual,
                        bool discrete) {
  using C = DialogControl;
  using D = ManualInputDialog;
  // Labels with an empty text are filled in by OnInit or later. Only one of kState and kValue is
  // made, so later code picks its ids by discrete_.
  DialogTemplate dialog{manual ? kManualTitle : kControlTitle,
                        {{C::kStaticId, C::kLabel, "Объект:"},
                         {D::kName, C::kLabel, ObjectName(store, link)},
                         {C::kStaticId, C::kLabel, "Текущее значение:"},
                         {D::kCurrent, C::kLabel, ""},
                         {C::kStaticId, C::kLabel, "&Новое значение:"}}};
  if (discrete) {
    dialog.controls.push_back({D::kState, C::kComboBox, ""});
  } else {
    dialog.controls.push_back({D::kValue, C::kEdit, ""});
    dialog.controls.push_back({D::kUnits, C::kLabel, ""});
  }
  dialog.controls.push_back({D::kLock, C::kCheckBox, "Блокировка"});
  dialog.controls.push_back({C::kStaticId, C::kLabel, "Условие управления:"});
  dialog.controls.push_back({D::kCondition, C::kLabel, ""});
  dialog.controls.push_back({D::kStatus, C::kLabel, ""});
  dialog.controls.push_back({DialogHost::kOk, C::kButton, "OK"});
  dialog.controls.push_back({DialogHost::kCancel, C::kButton, "Отмена"});
  return dialog;
}

}  // namespace

// The base is built before the members, so it asks IsDiscrete itself and cannot read discrete_.
// Both answers must agree, or OnInit would fill controls the template lacks.
ManualInputDialog::ManualInputDialog(const model::ConfigStore* store, model::MetrixData* items,
                                     const model::ItemLink& link, bool manual,
                                     bool confirm_control, client::ClientConnection* connection)
    : DialogHost(client::IsDiscrete(link) ? 212 : 211,
                 Template(store, link, manual, client::IsDiscrete(link))),
      store_(store),
      items_(items),
      connection_(connection),
      link_(link),
      object_(client::GetItemRowRef(link)),
      manual_(manual),
      confirm_control_(confirm_control),
      discrete_(client::IsDiscrete(link)),
      title_(manual ? kManualTitle : kControlTitle) {
  link_.set_listener(this);
  condition_.set_listener(this);
  if (connection_ != nullptr) connection_->AddObserver(this);
}

ManualInputDialog::~ManualInputDialog() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (connection_ != nullptr) connection_->RemoveObserver(this);
  reply_weak_.InvalidateWeakPtrs();
  // The links go before the listener does; the writes still waiting are
  // withdrawn by the subscription set.
  link_.set_listener(nullptr);
  condition_.set_listener(nullptr);
}

void ManualInputDialog::OnInit() {
  // A successful run ends with busy_ still set, so a second run would start with OK disabled
  // without this.
  busy_ = false;
  waiting_ = false;
  // Room for the status texts, whatever the object.
  window()->setMinimumWidth(320);
  ShowCurrentValue();
  const model::TagRecord* tag = FindTag(store_, link_);
  const model::TVQ current = link_.SourceValue();
  if (discrete_) {
    std::string open = "Откл";
    std::string close = "Вкл";
    const model::ConfigStore* store = store_;
    if (store != nullptr && tag != nullptr) {
      if (const model::TsParamsRecord* params =
              store->FindTsParams(*reinterpret_cast<const model::TsRecord*>(tag))) {
        open = params->lbl_open.Get();
        close = params->lbl_close.Get();
      }
    }
    // The order matters: OnOK turns index 0 into the value 0 and index 1 into 1.
    AddComboItem(kState, open);
    AddComboItem(kState, close);
    // The state the object is not in is offered.
    if (auto* combo = qobject_cast<QComboBox*>(GetItem(kState)))
      combo->setCurrentIndex(current.value == 0.0 ? 1 : 0);
  } else {
    // The kind is checked before the cast because the units are read from a TIT record.
    if (tag != nullptr && client::GetItemRowRef(link_).kind == model::TABLE_TIT)
      SetItemText(kUnits, reinterpret_cast<const model::TitRecord*>(tag)->units.Get());
    // No display flags here: the text must be a plain number that ParseLimit can read back on OK.
    SetItemText(kValue, ValueText(store_, link_, current, 0));
    // The units stand right of the number.
    QWidget* value = GetItem(kValue);
    QWidget* units = GetItem(kUnits);
    if (auto* layout = qobject_cast<QBoxLayout*>(window()->layout());
        layout != nullptr && value != nullptr && units != nullptr) {
      auto* row = new QHBoxLayout();
      // Taken before the removal, because the field has no index once it is out of the layout.
      const int place = layout->indexOf(value);
      layout->removeWidget(value);
      layout->removeWidget(units);
      layout->insertLayout(place, row);
      row->addWidget(value, 1);
      row->addWidget(units);
    }
    FocusItem(kValue);
  }
  // Set in control mode too, where the box is hidden; OnOK reads it only for a manual value.
  SetChecked(kLock, true);
  if (QWidget* lock = GetItem(kLock)) lock->setVisible(manual_);

  const std::string condition = tag != nullptr ? tag->control_cond.Get() : std::string();
  has_condition_ = !condition.empty();
  // Stays false when Resolve throws, which ShowCondition counts as a violation. The failure itself
  // goes only to the log, and both kinds of throw are caught so that the dialog still opens.
  condition_open_ = false;
  if (has_condition_) {
    try {
      condition_.Resolve(items_, condition);
      condition_open_ = true;
    } catch (const std::exception& e) {
      base::LogMessage(2).Append("Control condition ").Append(base::QuoteString(condition))
          .Append(" cannot be opened: ").Append(e.what());
    } catch (base::StatusCode code) {
      base::LogMessage(2).Append("Control condition ").Append(base::QuoteString(condition))
          .Append(" cannot be opened: ").Append(base::StatusTextA(code));
    }
  }
  ShowCondition();
}

void ManualInputDialog::ShowCurrentValue() {
  SetItemText(kCurrent, ValueText(store_, link_, link_.SourceValue(), kBadMarkAndUnits));
}

void ManualInputDialog::ShowCondition() {
  if (!has_condition_) {
    violated_ = false;
    SetItemText(kCondition, "Не задано");
  } else {
    // One of the bad bits is enough: a value of 1 that is stale violates, while a no-value of good
    // quality does not.
    const model::TVQ value = condition_.SourceValue();
    // The no-value is no 0.
    violated_ = !condition_open_ || (value.qualifier & kConditionBadQuality) != 0 ||
                (!model::IsNoValue(value.value) && value.value == 0.0);
    SetItemText(kCondition, violated_ ? "Нарушение" : "Норма");
  }
  UpdateOk();
}

void ManualInputDialog::UpdateOk() {
  // Two separate reasons, so the end of a write does not enable OK while the condition is
  // violated, nor the reverse.
  EnableItem(kOk, !busy_ && !violated_);
  ShowStatus();
}

void ManualInputDialog::ShowStatus() {
  if (window() == nullptr) return;
  const bool reachable = connection_ == nullptr || connection_->IsReachable();
  const char* text = "";
  // A lost link outranks the step's own text. While the operator is being asked, busy_ is set but
  // waiting_ is not, so the line is empty as long as the link holds.
  if (waiting_) {
    text = !reachable         ? kWaitingForLinkText
           : flags_ == kSelect ? "Подготовка к управлению..."
                               : "Управление...";
  } else if (!reachable) {
    text = kNoLinkText;
  }
  SetItemText(kStatus, text);
}

void ManualInputDialog::OnChange(model::ItemLink* link, uint32_t) {
  if (window() == nullptr) return;
  if (link == &link_) {
    // Renamed or moved meanwhile: the object is named as its confirmation
    // will name it.
    SetItemText(kName, ObjectName(store_, link_));
    ShowCurrentValue();
  }
  if (link == &condition_) ShowCondition();
}

void ManualInputDialog::OnOK() {
  // Repeats the button's own conditions, so a call by another way sends nothing either.
  if (busy_ || violated_) return;
  if (app::TellIfObjectGone(store_, object_, title_, GetItemText(kName))) {
    EndModal(2);
    return;
  }
  if (discrete_) {
    value_ = GetComboSelection(kState) != 0 ? 1.0 : 0.0;
  } else {
    // The whole text must be a number: "12,5" is not 12.
    const std::optional<double> value = app::ParseLimit(GetItemText(kValue));
    // A number equal to the no-value is refused as well, since it would be taken for a missing
    // value.
    if (!value || model::IsNoValue(*value)) {
      ShowMessageBox(window(),
                     "Введено неверное значение. Используйте точку в качестве разделителя "
                     "десятичных разрядов.",
                     title_, MessageBoxKind::kError);
      FocusItem(kValue);
      return;
    }
    // Kept in a member because the execute sends the same value again after the select.
    value_ = *value;
  }
  uint32_t flags = kSelect;
  if (manual_) flags = kManual | (IsChecked(kLock) ? uint32_t{kLockFirst} : 0u);
  Send(flags);
}

bool ManualInputDialog::Send(uint32_t flags) {
  // Set first: the status line and the caption of a failure box both depend on it.
  flags_ = flags;
  std::string failure;
  try {
    model::Item* item = link_.source();
    if (item == nullptr) throw std::runtime_error(kNotSupported);
    busy_ = true;
    waiting_ = true;
    UpdateOk();
    item->Write(items_, this, value_, flags);
    return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (base::StatusCode code) {
    failure = base::StatusTextA(code) + ".";
  }
  busy_ = false;
  // Cleared before ShowFailure, which resets busy_ alone and redraws the status line from
  // waiting_.
  waiting_ = false;
  ShowFailure(failure);
  return false;
}

void ManualInputDialog::OnCompleted(model::ItemPublisher*, uint32_t, base::StatusCode status) {
  reply_ = status;
  if (base::IoMessageLoop* loop = base::IoMessageLoop::Current()) {
    reply_weak_.InvalidateWeakPtrs();
    loop->PostTask(reply_weak_.GetWeakPtr(), [this] { HandleReply(); });
  }
}

// Losing the subscription counts as a failed write, so the dialog does not go on waiting for a
// reply.
void ManualInputDialog::OnRemoved(model::ItemPublisher* publisher, uint32_t id) {
  OnCompleted(publisher, id, base::kResultAbort);
}

void ManualInputDialog::ShowFailure(const std::string& text) {
  busy_ = false;
  UpdateOk();
  // Captioned after the window that sent the value, but for a select.
  ShowMessageBox(window(), text, flags_ == kSelect ? kSelectCaption : title_,
                 MessageBoxKind::kError);
}

void ManualInputDialog::HandleReply() {
  // The dialog may have ended, or the write been settled, between the post and this call.
  if (!running() || !busy_) return;
  // busy_ stays set, so OK cannot start another command while the question below is open.
  waiting_ = false;
  ShowStatus();
  if (reply_ < 0) {
    ShowFailure(base::StatusTextA(reply_) + ".");
    return;
  }
  // Compared whole and not bit by bit, because kExecute is 0. A manual value (2 or 6) and an
  // execute (0) are last steps.
  if (flags_ != kSelect) {
    EndModal(1);
    return;
  }
  // Selected: the device waits for the execute.
  if (confirm_control_) {
    const std::string question = "Удаленное устройство готово к исполнению команды.\n\nПеревести " +
                                 ObjectName(store_, link_) + " в состояние " +
                                 ValueText(store_, link_, model::TVQ{value_}, kWithUnits) + "?";
    const int32_t answer = ShowMessageBox(window(), question, title_, MessageBoxKind::kWarning,
                                          MessageButtons::kOkCancel, true);
    // The box lets events through, so the dialog can have ended meanwhile.
    if (!running()) return;
    if (answer != kAnswerOk) {
      // A refusal sends nothing to the device; the next OK starts again with a select.
      busy_ = false;
      UpdateOk();
      return;
    }
  }
  Send(kExecute);
}

}  // namespace ui
