/*
 * Describes the link, port and device pages as tables that tie controls to record fields, and adds
 * by hand what a table cannot express. The transport text takes its own path: LoadRecord parses it
 * into an address, EditTransport replaces it, ReadControls copies the shown text and StoreRecord
 * writes that copy to the row. The device page looks up its parent link to decide which controls
 * to show.
 */
#include "client/views/config/device_pages.h"

#include <string>

#include "common/model/config_store.h"
#include "common/model/config_table.h"

namespace views {
namespace {

// A 16-bit field's whole range.
constexpr int32_t kWordMax = 0xFFFF;

}  // namespace

// TransportPage

// TRANSPORT lies alike in links and ports.
static_assert(offsetof(model::IecLinkRecord, transport) ==
              offsetof(model::ModbusPortRecord, transport));

TransportPage::TransportPage(int32_t dialog_id, PageBindings bindings, FieldSpan passive_mode)
    : PropertyPage(dialog_id, std::move(bindings)), passive_mode_(passive_mode) {}

// These two entries name no record field, so LoadRecord, ReadControls and StoreRecord move the
// transport value themselves.
void TransportPage::AddTransportBindings(PageBindings* bindings) {
  bindings->push_back(bind::Own(kTransportText, PageControl::kReadOnly, "Транспорт:"));
  bindings->push_back(bind::Own(kChangeTransport, PageControl::kButton, "Изменить..."));
}

void TransportPage::EditTransport() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string text = address_.ToString();
  // A cancelled dialog leaves the address, the shown text and the modified state as they were.
  if (!controls()->EditTransport(&text)) return;
  address_ = base::TransportAddress::Parse(text);
  // The parsed address is written back as text, so the control shows the form that address_ gives,
  // and ReadControls later picks up that same form.
  controls()->SetText(kTransportText, address_.ToString());
  // Text set by the page notifies nothing, so the change is marked here. The button's id is used
  // because ControlFields ties the transport fields to it.
  MarkModified(kChangeTransport);
}

bool TransportPage::OnControl(uint16_t id, uint16_t code) {
  if (id != kChangeTransport) return false;
  if (code == 0) EditTransport();
  // Claims the button's other codes as well, though a click alone opens the dialog.
  return true;
}

// Also serves port rows: only the transport field is read through the link type, and the assertion
// above keeps its offset equal in both records.
void TransportPage::LoadRecord(const void* row) {
  address_ = base::TransportAddress::Parse(model::AsRecord<model::IecLinkRecord>(row)->transport.Get());
  controls()->SetText(kTransportText, address_.ToString());
}

// Must run before StoreRecord, which writes transport_ and not the control's text.
void TransportPage::ReadControls() { transport_ = ReadText(kTransportText, kTransportSize); }

void TransportPage::StoreRecord(void* row) const {
  static_cast<model::IecLinkRecord*>(row)->transport.Set(transport_);
  // The byte follows the address: 1 when it has "Passive", otherwise 0. Ports give no span, so
  // their mode byte is left to the radio buttons that are bound to it.
  if (passive_mode_.size != 0)
    static_cast<uint8_t*>(row)[passive_mode_.offset] = address_.Has("Passive") ? 1 : 0;
}

// Names the same bytes that StoreRecord writes, so one transport edit covers both the text and the
// passive byte. Keep the two methods in step.
void TransportPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  if (id != kChangeTransport) return;
  spans->push_back(PAGE_FIELD(model::IecLinkRecord, transport));
  if (passive_mode_.size != 0) spans->push_back(passive_mode_);
}

// IecLinkPage

IecLinkPage::IecLinkPage(int32_t dialog_id)
    : TransportPage(dialog_id, [dialog_id] {
        using R = model::IecLinkRecord;
        // The table is built before the base class exists, so it can use the dialog_id parameter
        // and static helpers, but no member of the page.
        PageBindings b;
        AddTransportBindings(&b);
        b.push_back(bind::Flag(kDisabled, "Отключено", PAGE_FIELD(R, disabled)));
        b.push_back(bind::Bool(kCollectData, "Сбор данных", PAGE_FIELD(R, collect_data)));
        b.push_back(bind::Flag(kAnonymous, "Анонимный режим", PAGE_FIELD(R, anonymous)));
        // A group captions the controls after it, so the order of these calls matters.
        b.push_back(bind::Group("Длины полей"));
        b.push_back(bind::Length(kLenDev, "Адрес устройства:", PAGE_FIELD(R, len_dev), 2));
        b.push_back(bind::Length(kLenCot, "Причина передачи:", PAGE_FIELD(R, len_cot), 2));
        b.push_back(bind::Length(kLenAddr, "Адрес объекта:", PAGE_FIELD(R, len_addr), 3));
        b.push_back(bind::Group("Таймауты выполнения процессов (с)"));
        b.push_back(bind::Int(kConTimeout, PageControl::kDigits, "Подтверждение:",
                              PAGE_FIELD(R, con_timeo), 0, kWordMax));
        b.push_back(bind::Int(kTermTimeout, PageControl::kDigits, "Завершение:",
                              PAGE_FIELD(R, term_timeo), 0, kWordMax));
        // The dialog for 101 ends here and has none of the controls below; code that touches them
        // must check is_104 first.
        if (dialog_id != kDialog104) return b;
        b.push_back(bind::Group("Параметры МЭК-104"));
        // K and W: empty is unset (255).
        b.push_back(bind::Int(kMaxSend, PageControl::kDigits,
                              "Ограничение передачи до подтверждения (K):",
                              PAGE_FIELD(R, max_send), 0, 255)
                        .Blank(255));
        b.push_back(bind::Int(kMaxRecv, PageControl::kDigits,
                              "Ограничение приема до подтверждения (W):",
                              PAGE_FIELD(R, max_recv), 0, 255)
                        .Blank(255));
        // An unset timeout (0xFFFF) shows its default.
        b.push_back(bind::Int(kSendTimeout, PageControl::kDigits, "Таймаут передачи (T1):",
                              PAGE_FIELD(R, send_timeout), 0, kWordMax)
                        .Unset(0xFFFF, 15));
        // As with T1, the default is only for an unset field: 0xFFFF shows 10, while a stored 0 is
        // a value of its own.
        b.push_back(bind::Int(kReceiveTimeout, PageControl::kDigits, "Таймаут приема (T2):",
                              PAGE_FIELD(R, receive_timeout), 0, kWordMax)
                        .Unset(0xFFFF, 10));
        b.push_back(bind::Int(kIdleTimeout, PageControl::kDigits, "Таймаут простоя (T3):",
                              PAGE_FIELD(R, idle_timeout), 0, kWordMax)
                        .Unset(0xFFFF, 30));
        b.push_back(bind::Int(kT0, PageControl::kDigits, "Таймаут связи (T0):", PAGE_FIELD(R, t0),
                              0, kWordMax));
        b.push_back(bind::Group("Ненадежное соединение"));
        // A stored 255 counts as unset and shows 0 repeats.
        b.push_back(bind::Int(kRepeats, PageControl::kDigits, "Число повторов передачи:",
                              PAGE_FIELD(R, num_send_repeats), 0, 255)
                        .Unset(255, 0));
        b.push_back(bind::Flag(kCrc, "CRC-защита", PAGE_FIELD(R, crc_protection)));
        return b;
      }(), PAGE_FIELD(model::IecLinkRecord, mode)) {}

// ModbusPortPage

ModbusPortPage::ModbusPortPage()
    : TransportPage(kDialogId, [] {
        using R = model::ModbusPortRecord;
        PageBindings b;
        AddTransportBindings(&b);
        b.push_back(bind::Flag(kDisabled, "Отключено", PAGE_FIELD(R, disabled)));
        b.push_back(bind::Group("Протокол"));
        // A MODE other than 1 and 2 shows RTU.
        b.push_back(bind::Radio(kRtu, "RTU", PAGE_FIELD(R, mode), 0).Other());
        // The three radio entries must stay next to each other, since neighbouring radio buttons
        // in the table form one group.
        b.push_back(bind::Radio(kAscii, "ASCII", PAGE_FIELD(R, mode), 1));
        b.push_back(bind::Radio(kTcp, "TCP", PAGE_FIELD(R, mode), 2));
        return b;
      }()) {}

// IecDevPage

IecDevPage::IecDevPage()
    : PropertyPage(kDialogId, [] {
        using R = model::IecDevRecord;
        PageBindings b = {
            bind::Flag(kDisabled, "Отключено", PAGE_FIELD(R, disabled)),
            bind::Int(kAddr, PageControl::kEdit, "Адрес:", PAGE_FIELD(R, addr), 0, kWordMax),
            bind::Int(kLinkAddr, PageControl::kDigits, "Адрес концентратора:",
                      PAGE_FIELD(R, link_addr), 0, kWordMax),
            bind::Int(kInterrogation, PageControl::kDigits, "Полный опрос:",
                      PAGE_FIELD(R, interrogation_period), 0, kWordMax),
            bind::Bool(kSync, "Синхронизация часов", PAGE_FIELD(R, sync)),
            bind::Int(kSyncPeriod, PageControl::kDigits, "Период (с):", PAGE_FIELD(R, sync_per),
                      0, kWordMax),
            bind::Group("Период опроса (с)"),
        };
        for (uint16_t i = 0; i < 16; ++i) {
          // The periods are consecutive 16-bit values. For i = 0 the field starts at poll, with
          // control 2001 and caption "1:"; for i = 15 it starts 30 bytes later, with control 2016
          // and caption "16:".
          const FieldSpan poll{static_cast<uint32_t>(offsetof(R, poll) + 2 * i), 2};
          b.push_back(bind::Int(kPoll1 + i, PageControl::kEdit, std::to_string(i + 1) + ":", poll,
                                0, kWordMax));
        }
        return b;
      }()) {}

bool IecDevPage::OnControl(uint16_t id, uint16_t code) {
  // The period can be edited only while synchronization is checked. The method returns false even
  // for this click.
  if (id == kSync && code == 0) controls()->Enable(kSyncPeriod, controls()->IsChecked(kSync));
  return false;
}

void IecDevPage::LoadRecord(const void* row) {
  const auto* device = model::AsRecord<model::IecDevRecord>(row);
  const model::ConfigStore* store = config_store();
  // The parent link can be looked up only through the store, so a page without one stops here.
  if (store == nullptr) model::ThrowNoTable();
  const auto* link =
      store->schema().GetTable(model::TABLE_IEC_LINK).Find<model::IecLinkRecord>(device->parent);
  // A concentrator address means nothing on an IEC 104 link.
  const bool is_104 = link != nullptr && (link->protocol == 0 || link->protocol == 255);
  // A link that is not found counts as not 104, so the address stays visible. Protocols 0 and 255
  // hide it; protocol 1, for example, shows it.
  controls()->Show(kLinkAddr, !is_104);
  // Loading the check box sends no click to OnControl, so the period's initial state is set from
  // the row.
  controls()->Enable(kSyncPeriod, device->sync != 0);
}

}  // namespace views
