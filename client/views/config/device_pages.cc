#include "client/views/config/device_pages.h"

#include <string>

#include "client/views/config/simple_pages.h"
#include "common/model/config_store.h"
#include "common/model/config_table.h"

namespace views {
namespace {

// A 16-bit field's whole range.
constexpr int32_t kWordMax = 0xFFFF;

}  // namespace

// TransportPage

void TransportPage::AddTransportControls(std::vector<PageControl>* controls) const {
  controls->push_back({kTransportText, PageControl::kReadOnly, "Транспорт:"});
  controls->push_back({kChangeTransport, PageControl::kButton, "Изменить..."});
}

void TransportPage::EditTransport() {
  std::string text = address_.ToString();
  if (!controls()->EditTransport(&text)) return;
  address_ = base::TransportAddress::Parse(text);
  controls()->SetText(kTransportText, address_.ToString());
  MarkModified(kChangeTransport);
}

bool TransportPage::OnControl(uint16_t id, uint16_t code) {
  if (id != kChangeTransport) return false;
  if (code == 0) EditTransport();
  return true;
}

void TransportPage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  // TRANSPORT lies alike in links and ports.
  static_assert(offsetof(model::IecLinkRecord, transport) ==
                offsetof(model::ModbusPortRecord, transport));
  address_ = base::TransportAddress::Parse(model::AsRecord<model::IecLinkRecord>(row)->transport.Get());
  controls()->SetText(kTransportText, address_.ToString());
}

void TransportPage::ReadControls() { transport_ = ReadText(kTransportText, kTransportSize); }

// IecLinkPage

void IecLinkPage::AddControls(std::vector<PageControl>* controls) const {
  AddTransportControls(controls);
  controls->push_back({kDisabled, PageControl::kCheckBox, "Отключено"});
  controls->push_back({kCollectData, PageControl::kCheckBox, "Сбор данных"});
  controls->push_back({kAnonymous, PageControl::kCheckBox, "Анонимный режим"});
  controls->push_back({0, PageControl::kGroup, "Длины полей"});
  controls->push_back({kLenDev, PageControl::kList, "Адрес устройства:"});
  controls->push_back({kLenCot, PageControl::kList, "Причина передачи:"});
  controls->push_back({kLenAddr, PageControl::kList, "Адрес объекта:"});
  controls->push_back({0, PageControl::kGroup, "Таймауты выполнения процессов (с)"});
  controls->push_back({kConTimeout, PageControl::kDigits, "Подтверждение:"});
  controls->push_back({kTermTimeout, PageControl::kDigits, "Завершение:"});
  if (!is_104()) return;
  controls->push_back({0, PageControl::kGroup, "Параметры МЭК-104"});
  controls->push_back({kMaxSend, PageControl::kDigits, "Ограничение передачи до подтверждения (K):"});
  controls->push_back({kMaxRecv, PageControl::kDigits, "Ограничение приема до подтверждения (W):"});
  controls->push_back({kSendTimeout, PageControl::kDigits, "Таймаут передачи (T1):"});
  controls->push_back({kReceiveTimeout, PageControl::kDigits, "Таймаут приема (T2):"});
  controls->push_back({kIdleTimeout, PageControl::kDigits, "Таймаут простоя (T3):"});
  controls->push_back({kT0, PageControl::kDigits, "Таймаут связи (T0):"});
  controls->push_back({0, PageControl::kGroup, "Ненадежное соединение"});
  controls->push_back({kRepeats, PageControl::kDigits, "Число повторов передачи:"});
  controls->push_back({kCrc, PageControl::kCheckBox, "CRC-защита"});
}

void IecLinkPage::OnInitDialog() {
  controls()->SetItems(kLenDev, {"1", "2"});
  controls()->SetItems(kLenCot, {"1", "2"});
  controls()->SetItems(kLenAddr, {"1", "2", "3"});
}

void IecLinkPage::LoadRecord(const void* row) {
  TransportPage::LoadRecord(row);
  const auto* link = model::AsRecord<model::IecLinkRecord>(row);
  PageControls& c = *controls();
  c.SetChecked(kDisabled, IsSetFlag(link->disabled));
  c.SetChecked(kCollectData, link->collect_data != 0);
  c.SetChecked(kAnonymous, IsSetFlag(link->anonymous));
  // The entry "n" is number n - 1; a length without one selects nothing.
  auto length = [&c](uint16_t id, uint8_t value, uint8_t count) {
    c.SetSelection(id, value >= 1 && value <= count ? value - 1 : -1);
  };
  length(kLenDev, link->len_dev, 2);
  length(kLenCot, link->len_cot, 2);
  length(kLenAddr, link->len_addr, 3);
  c.SetInt(kConTimeout, link->con_timeo);
  c.SetInt(kTermTimeout, link->term_timeo);
  if (!is_104()) return;
  auto limit = [&c](uint16_t id, uint8_t value) {
    c.SetText(id, value == 255 ? std::string() : std::to_string(value));
  };
  limit(kMaxSend, link->max_send);
  limit(kMaxRecv, link->max_recv);
  auto timeout = [&c](uint16_t id, uint16_t value, int32_t unset) {
    c.SetInt(id, value == 0xFFFF ? unset : value);
  };
  timeout(kSendTimeout, link->send_timeout, 15);
  timeout(kReceiveTimeout, link->receive_timeout, 10);
  timeout(kIdleTimeout, link->idle_timeout, 30);
  c.SetInt(kT0, link->t0);
  c.SetInt(kRepeats, link->num_send_repeats == 255 ? 0 : link->num_send_repeats);
  c.SetChecked(kCrc, IsSetFlag(link->crc_protection));
}

void IecLinkPage::ReadControls() {
  TransportPage::ReadControls();
  PageControls& c = *controls();
  disabled_ = c.IsChecked(kDisabled);
  collect_data_ = c.IsChecked(kCollectData);
  anonymous_ = c.IsChecked(kAnonymous);
  len_dev_ = static_cast<uint8_t>(ReadInt(kLenDev, 1, 2));
  len_cot_ = static_cast<uint8_t>(ReadInt(kLenCot, 1, 2));
  len_addr_ = static_cast<uint8_t>(ReadInt(kLenAddr, 1, 3));
  con_timeout_ = static_cast<uint16_t>(ReadInt(kConTimeout, 0, kWordMax));
  term_timeout_ = static_cast<uint16_t>(ReadInt(kTermTimeout, 0, kWordMax));
  if (!is_104()) return;
  auto limit = [this, &c](uint16_t id) {
    return c.GetText(id).empty() ? uint8_t{255} : static_cast<uint8_t>(ReadInt(id, 0, 255));
  };
  max_send_ = limit(kMaxSend);
  max_recv_ = limit(kMaxRecv);
  send_timeout_ = static_cast<uint16_t>(ReadInt(kSendTimeout, 0, kWordMax));
  receive_timeout_ = static_cast<uint16_t>(ReadInt(kReceiveTimeout, 0, kWordMax));
  idle_timeout_ = static_cast<uint16_t>(ReadInt(kIdleTimeout, 0, kWordMax));
  t0_ = static_cast<uint16_t>(ReadInt(kT0, 0, kWordMax));
  repeats_ = static_cast<uint8_t>(ReadInt(kRepeats, 0, 255));
  crc_ = c.IsChecked(kCrc);
}

void IecLinkPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  auto* link = static_cast<model::IecLinkRecord*>(row);
  link->transport.Set(transport_);
  link->mode = address_.Has("Passive") ? 1 : 0;
  link->disabled = disabled_ ? 1 : 0;
  link->collect_data = collect_data_ ? 1 : 0;
  link->anonymous = anonymous_ ? 1 : 0;
  link->len_dev = len_dev_;
  link->len_cot = len_cot_;
  link->len_addr = len_addr_;
  link->con_timeo = con_timeout_;
  link->term_timeo = term_timeout_;
  if (!is_104()) return;
  link->max_send = max_send_;
  link->max_recv = max_recv_;
  link->send_timeout = send_timeout_;
  link->receive_timeout = receive_timeout_;
  link->idle_timeout = idle_timeout_;
  link->t0 = t0_;
  link->num_send_repeats = repeats_;
  link->crc_protection = crc_ ? 1 : 0;
}

void IecLinkPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  using R = model::IecLinkRecord;
  switch (id) {
    case kChangeTransport:
      spans->push_back(PAGE_FIELD(R, transport));
      spans->push_back(PAGE_FIELD(R, mode));
      break;
    case kDisabled: spans->push_back(PAGE_FIELD(R, disabled)); break;
    case kCollectData: spans->push_back(PAGE_FIELD(R, collect_data)); break;
    case kAnonymous: spans->push_back(PAGE_FIELD(R, anonymous)); break;
    case kLenDev: spans->push_back(PAGE_FIELD(R, len_dev)); break;
    case kLenCot: spans->push_back(PAGE_FIELD(R, len_cot)); break;
    case kLenAddr: spans->push_back(PAGE_FIELD(R, len_addr)); break;
    case kConTimeout: spans->push_back(PAGE_FIELD(R, con_timeo)); break;
    case kTermTimeout: spans->push_back(PAGE_FIELD(R, term_timeo)); break;
    case kMaxSend: spans->push_back(PAGE_FIELD(R, max_send)); break;
    case kMaxRecv: spans->push_back(PAGE_FIELD(R, max_recv)); break;
    case kSendTimeout: spans->push_back(PAGE_FIELD(R, send_timeout)); break;
    case kReceiveTimeout: spans->push_back(PAGE_FIELD(R, receive_timeout)); break;
    case kIdleTimeout: spans->push_back(PAGE_FIELD(R, idle_timeout)); break;
    case kT0: spans->push_back(PAGE_FIELD(R, t0)); break;
    case kRepeats: spans->push_back(PAGE_FIELD(R, num_send_repeats)); break;
    case kCrc: spans->push_back(PAGE_FIELD(R, crc_protection)); break;
    default: break;
  }
}

// ModbusPortPage

void ModbusPortPage::AddControls(std::vector<PageControl>* controls) const {
  AddTransportControls(controls);
  controls->push_back({kDisabled, PageControl::kCheckBox, "Отключено"});
  controls->push_back({0, PageControl::kGroup, "Протокол"});
  controls->push_back({kRtu, PageControl::kRadio, "RTU"});
  controls->push_back({kAscii, PageControl::kRadio, "ASCII"});
  controls->push_back({kTcp, PageControl::kRadio, "TCP"});
}

void ModbusPortPage::LoadRecord(const void* row) {
  TransportPage::LoadRecord(row);
  const auto* port = model::AsRecord<model::ModbusPortRecord>(row);
  controls()->SetChecked(kDisabled, IsSetFlag(port->disabled));
  controls()->SetChecked(kRtu, port->mode != 1 && port->mode != 2);
  controls()->SetChecked(kAscii, port->mode == 1);
  controls()->SetChecked(kTcp, port->mode == 2);
}

void ModbusPortPage::ReadControls() {
  TransportPage::ReadControls();
  disabled_ = controls()->IsChecked(kDisabled);
  mode_ = controls()->IsChecked(kAscii) ? 1 : controls()->IsChecked(kTcp) ? 2 : 0;
}

void ModbusPortPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  auto* port = static_cast<model::ModbusPortRecord*>(row);
  port->transport.Set(transport_);
  port->disabled = disabled_ ? 1 : 0;
  port->mode = mode_;
}

void ModbusPortPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  if (id == kChangeTransport) spans->push_back(PAGE_FIELD(model::ModbusPortRecord, transport));
  if (id == kDisabled) spans->push_back(PAGE_FIELD(model::ModbusPortRecord, disabled));
  if (id == kRtu || id == kAscii || id == kTcp)
    spans->push_back(PAGE_FIELD(model::ModbusPortRecord, mode));
}

// IecDevPage

void IecDevPage::AddControls(std::vector<PageControl>* controls) const {
  controls->push_back({kDisabled, PageControl::kCheckBox, "Отключено"});
  controls->push_back({kAddr, PageControl::kEdit, "Адрес:"});
  controls->push_back({kLinkAddr, PageControl::kDigits, "Адрес концентратора:"});
  controls->push_back({kInterrogation, PageControl::kDigits, "Полный опрос:"});
  controls->push_back({kSync, PageControl::kCheckBox, "Синхронизация часов"});
  controls->push_back({kSyncPeriod, PageControl::kDigits, "Период (с):"});
  controls->push_back({0, PageControl::kGroup, "Период опроса (с)"});
  for (uint16_t i = 0; i < 16; ++i) {
    controls->push_back(
        {static_cast<uint16_t>(kPoll1 + i), PageControl::kEdit, std::to_string(i + 1) + ":"});
  }
}

bool IecDevPage::OnControl(uint16_t id, uint16_t code) {
  if (id == kSync && code == 0) controls()->Enable(kSyncPeriod, controls()->IsChecked(kSync));
  return false;
}

void IecDevPage::LoadRecord(const void* row) {
  PropertyPage::LoadRecord(row);
  const auto* device = model::AsRecord<model::IecDevRecord>(row);
  const model::ConfigStore* store = model::GetConfigStore();
  if (store == nullptr) model::ThrowNoTable();
  const auto* link =
      store->schema().GetTable(model::TABLE_IEC_LINK).Find<model::IecLinkRecord>(device->parent);
  // A concentrator address means nothing on an IEC 104 link.
  const bool is_104 = link != nullptr && (link->protocol == 0 || link->protocol == 255);
  PageControls& c = *controls();
  c.Show(kLinkAddr, !is_104);
  c.SetChecked(kDisabled, IsSetFlag(device->disabled));
  c.SetInt(kAddr, device->addr);
  c.SetInt(kLinkAddr, device->link_addr);
  c.SetInt(kInterrogation, device->interrogation_period);
  c.SetChecked(kSync, device->sync != 0);
  c.SetInt(kSyncPeriod, device->sync_per);
  c.Enable(kSyncPeriod, device->sync != 0);
  for (uint16_t i = 0; i < 16; ++i) c.SetInt(kPoll1 + i, device->poll[i]);
}

void IecDevPage::ReadControls() {
  disabled_ = controls()->IsChecked(kDisabled);
  addr_ = static_cast<uint16_t>(ReadInt(kAddr, 0, kWordMax));
  link_addr_ = static_cast<uint16_t>(ReadInt(kLinkAddr, 0, kWordMax));
  interrogation_ = static_cast<uint16_t>(ReadInt(kInterrogation, 0, kWordMax));
  sync_ = controls()->IsChecked(kSync);
  sync_period_ = static_cast<uint16_t>(ReadInt(kSyncPeriod, 0, kWordMax));
  for (uint16_t i = 0; i < 16; ++i)
    poll_[i] = static_cast<uint16_t>(ReadInt(kPoll1 + i, 0, kWordMax));
}

void IecDevPage::StoreRecord(void* row) const {
  PropertyPage::StoreRecord(row);
  auto* device = static_cast<model::IecDevRecord*>(row);
  device->disabled = disabled_ ? 1 : 0;
  device->addr = addr_;
  device->link_addr = link_addr_;
  device->interrogation_period = interrogation_;
  device->sync = sync_ ? 1 : 0;
  device->sync_per = sync_period_;
  for (size_t i = 0; i < 16; ++i) device->poll[i] = poll_[i];
}

void IecDevPage::ControlFields(uint16_t id, std::vector<FieldSpan>* spans) const {
  PropertyPage::ControlFields(id, spans);
  using R = model::IecDevRecord;
  switch (id) {
    case kDisabled: spans->push_back(PAGE_FIELD(R, disabled)); break;
    case kAddr: spans->push_back(PAGE_FIELD(R, addr)); break;
    case kLinkAddr: spans->push_back(PAGE_FIELD(R, link_addr)); break;
    case kInterrogation: spans->push_back(PAGE_FIELD(R, interrogation_period)); break;
    case kSync: spans->push_back(PAGE_FIELD(R, sync)); break;
    case kSyncPeriod: spans->push_back(PAGE_FIELD(R, sync_per)); break;
    default:
      if (id >= kPoll1 && id < kPoll1 + 16)
        spans->push_back({static_cast<uint32_t>(offsetof(R, poll) + 2 * (id - kPoll1)), 2});
      break;
  }
}

}  // namespace views
