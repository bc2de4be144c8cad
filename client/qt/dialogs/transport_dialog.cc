/*
 * Edits a transport address through a type list and a page of controls that is swapped below it.
 * OnInit picks the type from the address, shows the matching page and fills it; a later change of
 * type goes through OnSelection to ShowPage, which replaces the page only between network and
 * serial. OnOK reads the type and page into a new address and replaces address_ only once every
 * value was taken, so a refusal or a cancel leaves the old one.
 */
#include "client/qt/dialogs/transport_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "client/qt/message_box.h"
#include "client/qt/qt_text.h"
#include "common/base/code_page.h"

namespace ui {
namespace {

constexpr char kTitle[] = "Транспорт";
constexpr char kCurrent[] = "<Текущее>";
// List index n - 1 stands for COMn, so the indexes run from 0 to 254.
constexpr int32_t kComPortCount = 255;

// The order fixes the list indexes: "<Текущее>" takes index 0, so the rate at position i is at i +
// 1. For example, 9600 is at position 11 and shows at index 12.
constexpr std::array<int32_t, 18> kBaudRates = {75,    110,   134,   150,   300,    600,
                                                1200,  1800,  2400,  4800,  7200,   9600,
                                                14400, 19200, 38400, 57600, 115200, 128000};
constexpr int32_t kMinByteSize = 4;
constexpr int32_t kMaxByteSize = 8;

// A list of a serial setting: what the operator sees and what the address
// holds, after "<Текущее>".
struct Choice {
  const char* shown;
  const char* value;
};
// As with the rates, an entry's list index is its position here plus one; "Even" is at 2. FillPage
// and OnOK both count on this.
constexpr Choice kParityChoices[] = {
    {"Нет", "No"}, {"Чет", "Even"}, {"Нечет", "Odd"}, {"Маркер", "Mark"}, {"Пробел", "Space"}};
constexpr Choice kStopBitsChoices[] = {{"1", "1"}, {"1.5", "1.5"}, {"2", "2"}};
constexpr Choice kFlowControlChoices[] = {
    {"Нет", "No"}, {"XON/XOFF", "XON/XOFF"}, {"Аппаратное", "Hardware"}};

DialogTemplate Template() {
  using C = DialogControl;
  // The entries follow the order of the Type enum, because the list index is used as a Type
  // without any mapping.
  return {kTitle,
          {{C::kStaticId, C::kLabel, "Тип:"},
           {TransportDialog::kType, C::kComboBox,
            "TCP-клиент\nTCP-сервер\nUDP-клиент\nUDP-сервер\nCOM-порт"},
           {DialogHost::kOk, C::kButton, "OK"},
           {DialogHost::kCancel, C::kButton, "Отмена"}}};
}

// No selection (-1) also counts as a network type, which agrees with OnOK, where it ends as a TCP
// server.
bool IsNetworkType(int32_t type) { return type != TransportDialog::kComPortType; }

// The host as the address text can carry it and as names a host: no ';'
// (ends the option), no '=' and no control character.
bool IsAcceptableHost(const std::string& host) {
  for (char c : host) {
    // Without the cast, the bytes of a non-ASCII UTF-8 host would be negative where char is signed
    // and would fail the test against 0x20. An empty host passes.
    const auto byte = static_cast<unsigned char>(c);
    if (c == ';' || c == '=' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

// One page of controls below the type, made for the network or the serial
// types; it starts empty.
class TransportDialog::Page : public QWidget {
 public:
  Page(QWidget* parent, bool network) : QWidget(parent), network_(network) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    if (network) {
      auto* host = AddEdit(grid, 0, 0, kHost, "Адрес:");
      host->setMinimumWidth(220);
      auto* port = AddEdit(grid, 1, 0, kPort, "Порт:");
      // The pattern also accepts an empty field and sets no upper limit on the number.
      port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), port));
      grid->setColumnStretch(1, 1);
      return;
    }
    QStringList ports;
    // The colon is for display only; OnOK builds the name from the index.
    for (int32_t n = 1; n <= kComPortCount; ++n) ports << QString("COM%1:").arg(n);
    AddCombo(grid, 0, 0, kComPort, "Порт:", ports);
    QStringList rates{kCurrent};
    for (int32_t rate : kBaudRates) rates << QString::number(rate);
    AddCombo(grid, 0, 2, kBaudRate, "Скорость:", rates);
    QStringList sizes{kCurrent};
    for (int32_t size = kMinByteSize; size <= kMaxByteSize; ++size) sizes << QString::number(size);
    AddCombo(grid, 1, 0, kByteSize, "Биты данных:", sizes);
    AddCombo(grid, 1, 2, kParity, "Четность:", Shown(kParityChoices));
    AddCombo(grid, 2, 0, kStopBits, "Стоповые биты:", Shown(kStopBitsChoices));
    AddCombo(grid, 2, 2, kFlowControl, "Управление потоком:", Shown(kFlowControlChoices));
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
  }

  bool network() const { return network_; }

  // Controls are found by their id as object name. An id of the other kind of page gives null, and
  // so do Edit and Combo when the control has another class, so callers must know which page is
  // shown.
  QWidget* Item(uint16_t id) const { return findChild<QWidget*>(QString::number(id)); }
  QLineEdit* Edit(uint16_t id) const { return qobject_cast<QLineEdit*>(Item(id)); }
  QComboBox* Combo(uint16_t id) const { return qobject_cast<QComboBox*>(Item(id)); }

 private:
  template <size_t N>
  static QStringList Shown(const Choice (&choices)[N]) {
    QStringList list{kCurrent};
    for (const Choice& choice : choices) list << QString::fromUtf8(choice.shown);
    return list;
  }
  QLineEdit* AddEdit(QGridLayout* grid, int row, int column, uint16_t id, const char* label) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    AddLabelled(grid, row, column, edit, label);
    return edit;
  }
  void AddCombo(QGridLayout* grid, int row, int column, uint16_t id, const char* label,
                const QStringList& items) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::number(id));
    combo->addItems(items);
    // Adding items to an empty combo box selects the first one, so the selection is cleared. On a
    // page that FillPage does not fill, -1 stays, and OnOK then leaves the key out, or takes COM1
    // for the port.
    combo->setCurrentIndex(-1);
    combo->setMaxVisibleItems(12);
    AddLabelled(grid, row, column, combo, label);
  }
  // Each pair takes two grid columns, label then control, so a second pair in a row starts at
  // column 2 and the stretch goes to columns 1 and 3.
  void AddLabelled(QGridLayout* grid, int row, int column, QWidget* item, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setBuddy(item);
    grid->addWidget(label, row, column);
    grid->addWidget(item, row, column + 1);
  }

  bool network_;
};

TransportDialog::TransportDialog(base::TransportAddress address)
    : DialogHost(259, Template()), address_(std::move(address)) {}

TransportDialog::~TransportDialog() = default;

QWidget* TransportDialog::GetPageItem(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The window owns the page and page_ is not cleared when the window goes, so the window has to
  // be tested before page_ is used.
  return window() != nullptr && page_ != nullptr ? page_->Item(id) : nullptr;
}

void TransportDialog::OnInit() {
  // Pointers left from an earlier run would refer to widgets of a window that is gone, and
  // ShowPage would compare or delete such a page.
  frame_ = nullptr;
  page_ = nullptr;
  // The page lies in a frame right below the type, as large as the larger
  // page, so that a change of type does not move the buttons.
  auto* layout = qobject_cast<QVBoxLayout*>(window()->layout());
  QWidget* type = GetItem(kType);
  if (layout == nullptr || type == nullptr) return;
  frame_ = new QWidget(window());
  auto* frame_layout = new QVBoxLayout(frame_);
  frame_layout->setContentsMargins(0, 6, 0, 0);
  {
    // Both kinds of page are built just to be measured and are destroyed at the end of the block.
    // The 6 added to the height matches the frame's top margin.
    Page serial(nullptr, false);
    Page network(nullptr, true);
    frame_->setMinimumSize(serial.sizeHint().expandedTo(network.sizeHint()) + QSize(0, 6));
  }
  layout->insertWidget(layout->indexOf(type) + 1, frame_);

  int32_t selection;
  // Any kind other than UDP and serial opens as TCP, and an address without "Passive" opens as a
  // client.
  switch (address_.GetKind()) {
    case base::TransportAddress::kUdp:
      selection = address_.Has("Passive") ? kUdpServer : kUdpClient;
      break;
    case base::TransportAddress::kSerial:
      selection = kComPortType;
      break;
    default:
      selection = address_.Has("Passive") ? kTcpServer : kTcpClient;
      break;
  }
  qobject_cast<QComboBox*>(type)->setCurrentIndex(selection);
  ShowPage(selection);
  FillPage();
  // The handler comes last: the opening page is shown and filled by the direct calls above, while
  // later selections only reach ShowPage and so leave a new page empty.
  AddControlHandler(kType, &type_handler_);
}

void TransportDialog::OnSelection(ComboSelectionHandler*, int32_t, int32_t selection) {
  ShowPage(selection);
}

void TransportDialog::ShowPage(int32_t type) {
  if (frame_ == nullptr) return;
  const bool network = IsNetworkType(type);
  // Going from TCP client to UDP server, for example, returns here, which is how the typed host
  // and port survive.
  if (page_ != nullptr && page_->network() == network) return;
  // Deleting the widget also takes it out of the frame and its layout, so the new page is the only
  // one there.
  delete page_;
  page_ = new Page(frame_, network);
  frame_->layout()->addWidget(page_);
  // A child added to a parent that is already visible stays hidden until it is shown explicitly.
  page_->show();
}

void TransportDialog::FillPage() {
  if (page_ == nullptr) return;
  if (page_->network()) {
    page_->Edit(kHost)->setText(ToQt(address_.Get("Host")));
    if (address_.Has("Port")) page_->Edit(kPort)->setText(QString::number(address_.GetInt("Port")));
    return;
  }
  const uint32_t number = base::ParseComPortNumber(address_.Get("Name"));
  // COM3 selects index 2. A number outside 1 to 255 selects nothing, and OK then writes COM1
  // unless the operator picks a port.
  page_->Combo(kComPort)->setCurrentIndex(
      number >= 1 && number <= kComPortCount ? static_cast<int>(number) - 1 : -1);

  // A rate missing from the list, such as 12345, also stays at 0, so OK drops the key.
  int rate = 0;  // "<Текущее>"
  if (address_.Has("BaudRate")) {
    for (size_t i = 0; i < kBaudRates.size(); ++i)
      if (kBaudRates[i] == address_.GetInt("BaudRate")) rate = static_cast<int>(i) + 1;
  }
  page_->Combo(kBaudRate)->setCurrentIndex(rate);

  const int32_t size = address_.GetInt("ByteSize");
  // Size 7 gives 7 - 4 + 1 = 4, the fourth size after "<Текущее>"; 9 is out of range and gives 0.
  page_->Combo(kByteSize)->setCurrentIndex(
      address_.Has("ByteSize") && size >= kMinByteSize && size <= kMaxByteSize
          ? size - kMinByteSize + 1
          : 0);

  // The comparison ignores case, while OnOK writes the list's own spelling: "even" selects index 2
  // and comes back as "Even". An unknown value stays at 0.
  auto select = [this](uint16_t id, const char* key, const auto& choices) {
    int index = 0;
    if (address_.Has(key)) {
      const std::string value = address_.Get(key);
      for (size_t i = 0; i < std::size(choices); ++i)
        if (base::CompareIgnoreCase(value, choices[i].value) == 0) index = static_cast<int>(i) + 1;
    }
    page_->Combo(id)->setCurrentIndex(index);
  };
  select(kParity, "Parity", kParityChoices);
  select(kStopBits, "StopBits", kStopBitsChoices);
  select(kFlowControl, "FlowControl", kFlowControlChoices);
}

void TransportDialog::OnOK() {
  const int32_t type = GetComboSelection(kType);
  base::TransportAddress edited;
  if (type == kComPortType) {
    edited.SetKind(base::TransportAddress::kSerial);
    // Every value below comes from a list, so the address takes it.
    bool taken = true;
    // The page must be the serial one here, or Combo would return null; ShowPage keeps page and
    // type in step.
    const int port = page_ != nullptr ? page_->Combo(kComPort)->currentIndex() : -1;
    taken &= edited.Set("Name", "COM" + std::to_string(port >= 0 ? port + 1 : 1));
    // Rates and sizes are shown exactly as the address holds them, so the visible text is the
    // value. Index 0 and -1 both leave the key out.
    auto number = [&](uint16_t id, const char* key) {
      QComboBox* combo = page_ != nullptr ? page_->Combo(id) : nullptr;
      if (combo != nullptr && combo->currentIndex() > 0)
        taken &= edited.Set(key, combo->currentText().toStdString());
    };
    number(kBaudRate, "BaudRate");
    number(kByteSize, "ByteSize");
    // The shown text may be Russian, so the value is looked up by index; the 1 taken off is the
    // "<Текущее>" entry.
    auto choice = [&](uint16_t id, const char* key, std::span<const Choice> choices) {
      const int index = page_ != nullptr ? page_->Combo(id)->currentIndex() : -1;
      if (index > 0 && static_cast<size_t>(index) <= choices.size())
        taken &= edited.Set(key, choices[static_cast<size_t>(index) - 1].value);
    };
    choice(kParity, "Parity", kParityChoices);
    choice(kStopBits, "StopBits", kStopBitsChoices);
    choice(kFlowControl, "FlowControl", kFlowControlChoices);
    if (!taken) return;
  } else {
    const bool udp = type == kUdpClient || type == kUdpServer;
    edited.SetKind(udp ? base::TransportAddress::kUdp : base::TransportAddress::kTcp);
    // No selection counts as a TCP server.
    edited.SetActive(type == kTcpClient || type == kUdpClient);
    const std::string host =
        page_ != nullptr && page_->network() ? page_->Edit(kHost)->text().toStdString() : "";
    const std::string port =
        page_ != nullptr && page_->network() ? page_->Edit(kPort)->text().toStdString() : "";
    // The host is checked before Set is tried, and either refusal gives the same message. An empty
    // host is taken and appears in the address text as a bare "Host".
    if (!IsAcceptableHost(host) || !edited.Set("Host", host)) {
      ShowMessageBox(window(),
                     "Адрес не должен содержать символы \";\", \"=\" и управляющие символы.",
                     kTitle, MessageBoxKind::kError);
      if (page_ != nullptr && page_->network()) page_->Edit(kHost)->setFocus();
      return;
    }
    // The edit takes digits only.
    if (!edited.Set("Port", port)) return;
  }
  // The only place that changes address_, reached after every check has passed.
  address_ = std::move(edited);
  EndModal(1);
}

}  // namespace ui
