/*
 * Runs the dialog for real on a hosted loop and checks the address it leaves behind. Each test
 * hands WhenShown a function that plays the operator, then calls RunModal, which returns once that
 * function has pressed OK or closed the window. The checks on the result and the final address
 * therefore come after RunModal, those on the controls inside the function.
 */
#include "client/qt/dialogs/transport_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"

namespace ui {
namespace {

class TransportDialogTest : public ::testing::Test {
 protected:
  TransportDialogTest() {
    owner_.resize(600, 400);
    owner_.show();
  }

  // The page is searched first and then the dialog, since the type list lies outside the page. One
  // helper can thus serve every list in a case table.
  static QComboBox* Combo(TransportDialog* dialog, uint16_t id) {
    auto* combo = qobject_cast<QComboBox*>(dialog->GetPageItem(id));
    if (combo == nullptr) combo = qobject_cast<QComboBox*>(dialog->GetItem(id));
    return combo;
  }
  static QLineEdit* Edit(TransportDialog* dialog, uint16_t id) {
    return qobject_cast<QLineEdit*>(dialog->GetPageItem(id));
  }
  static void Ok(TransportDialog* dialog) {
    static_cast<QPushButton*>(dialog->GetItem(DialogHost::kOk))->click();
  }

  // guard_ takes the address of loop_, so loop_ has to be declared first; it is then also
  // destroyed after the guard.
  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 10000};
  QWidget owner_;
};

// The list entries by id (-1: nothing chosen), in the order the page has them.
struct Choice {
  uint16_t id;
  int index;
};

TEST_F(TransportDialogTest, OpensOnTheAddressAndRebuildsItFromScratch) {
  using D = TransportDialog;
  struct Case {
    const char* name;
    const char* address;
    int type;                     // the type it opens with
    std::vector<Choice> shown;    // list entries it shows
    std::vector<Choice> chosen;   // then chosen by the operator, in order
    // Compared as exact text, so the order of keys counts too: FlowControl comes before StopBits
    // although OnOK sets StopBits first.
    const char* result;
  };
  const Case kCases[] = {
      {"a TCP server opens as such and comes back whole", "TCP;Passive;Port=2000",
       D::kTcpServer, {}, {}, "TCP;Passive;Host;Port=2000"},
      {"a client's host and port stay from TCP to UDP server",
       "tcp;active;host=10.0.0.5;port=2404", D::kTcpClient, {},
       {{D::kType, D::kUdpServer}}, "UDP;Passive;Host=10.0.0.5;Port=2404"},
      {"a UDP client", "UDP;Active;Host=h;Port=7", D::kUdpClient, {}, {},
       "UDP;Active;Host=h;Port=7"},
      {"a new serial page starts empty: COM1 and nothing else",
       "TCP;Active;Host=10.0.0.5;Port=2404", D::kTcpClient, {}, {{D::kType, D::kComPortType}},
       "SERIAL;Name=COM1"},
      {"a serial line and its settings",
       "SERIAL;Name=COM3;BaudRate=9600;ByteSize=7;Parity=even;StopBits=2;FlowControl=xon/xoff",
       D::kComPortType,
       {{D::kComPort, 2}, {D::kBaudRate, 12}, {D::kByteSize, 4}, {D::kParity, 2},
        {D::kStopBits, 3}, {D::kFlowControl, 2}},
       {},
       "SERIAL;Name=COM3;BaudRate=9600;ByteSize=7;Parity=Even;FlowControl=XON/XOFF;StopBits=2"},
      {"<Текущее> for the parity removes the key", "SERIAL;Name=COM3;BaudRate=9600;Parity=Even",
       D::kComPortType, {{D::kParity, 2}}, {{D::kParity, 0}}, "SERIAL;Name=COM3;BaudRate=9600"},
      {"values not in the lists show as <Текущее>",
       "SERIAL;Name=COM300;BaudRate=12345;ByteSize=9;Parity=Weird;StopBits=1.5;"
       "FlowControl=hardware",
       D::kComPortType,
       {{D::kComPort, -1}, {D::kBaudRate, 0}, {D::kByteSize, 0}, {D::kParity, 0},
        {D::kStopBits, 2}, {D::kFlowControl, 3}},
       {},
       "SERIAL;Name=COM1;FlowControl=Hardware;StopBits=1.5"},
      {"serial to network and back: both pages start empty", "SERIAL;Name=COM2;BaudRate=9600",
       D::kComPortType, {}, {{D::kType, D::kTcpClient}, {D::kType, D::kComPortType}},
       "SERIAL;Name=COM1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TransportDialog dialog(base::TransportAddress::Parse(c.address));
    WhenShown(&loop_, &dialog, [&] {
      EXPECT_EQ(dialog.GetComboSelection(D::kType), c.type);
      for (const Choice& shown : c.shown) {
        SCOPED_TRACE(shown.id);
        // A failed ASSERT leaves only this function, but that is enough to keep the next line from
        // using a null list.
        ASSERT_NE(Combo(&dialog, shown.id), nullptr);
        EXPECT_EQ(Combo(&dialog, shown.id)->currentIndex(), shown.index);
      }
      // The list is looked up anew for each choice, because a change of type may have deleted the
      // page that an earlier pointer belonged to.
      for (const Choice& chosen : c.chosen) Combo(&dialog, chosen.id)->setCurrentIndex(chosen.index);
      Ok(&dialog);
    });
    EXPECT_EQ(dialog.RunModal(&owner_), 1);
    EXPECT_EQ(dialog.address().ToString(), c.result);
  }
}

TEST_F(TransportDialogTest, TheNetworkPageShowsTheAddressAndTakesWhatIsTyped) {
  TransportDialog dialog(base::TransportAddress::Parse("TCP;Active;Host=plc-1;Port=502"));
  WhenShown(&loop_, &dialog, [&] {
    EXPECT_EQ(Edit(&dialog, TransportDialog::kHost)->text().toStdString(), "plc-1");
    EXPECT_EQ(Edit(&dialog, TransportDialog::kPort)->text().toStdString(), "502");
    // The port takes digits only; the host is taken as typed.
    Edit(&dialog, TransportDialog::kPort)->clear();
    // Key clicks pass through the field's validator, which setText would bypass: the "x" and "-"
    // are dropped and 503 remains. The field is cleared first so that the old 502 does not mix in.
    QTest::keyClicks(Edit(&dialog, TransportDialog::kPort), "5x0-3");
    // The spaces and the Cyrillic letters must come back unchanged, which shows that the host is
    // neither trimmed nor taken for control characters.
    Edit(&dialog, TransportDialog::kHost)->setText(QString::fromUtf8(" узел "));
    ExpectNothingCut(dialog.window());
    Ok(&dialog);
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 1);
  EXPECT_EQ(dialog.address().Get("Port"), "503");
  EXPECT_EQ(dialog.address().Get("Host"), " узел ");
}

TEST_F(TransportDialogTest, AHostTheAddressCannotCarryIsRefusedAndTheDialogStays) {
  std::vector<std::string> boxes;
  // Answers the message boxes in place of an operator while it is in scope, and records each one
  // as caption and text.
  ScopedMessageBoxAnswerer answerer([&](const MessageBoxRequest& request) {
    boxes.push_back(request.caption + ": " + request.text);
    return kAnswerOk;
  });
  // One host for each refused group: the option separator, the equals sign, and control characters
  // below 0x20 and at 0x7F.
  const char* const kBad[] = {"a;Port=1", "a=b", "a\tb", "a\x01", "a\x7f"};
  TransportDialog dialog(base::TransportAddress::Parse("TCP;Active;Host=plc;Port=502"));
  WhenShown(&loop_, &dialog, [&] {
    for (const char* host : kBad) {
      Edit(&dialog, TransportDialog::kHost)->setText(QString::fromUtf8(host));
      Ok(&dialog);
      EXPECT_TRUE(dialog.running()) << host;
    }
    // Five refusals have not touched the address, since OnOK works on a separate one until all is
    // accepted.
    EXPECT_EQ(dialog.address().ToString(), "TCP;Active;Host=plc;Port=502");
    Edit(&dialog, TransportDialog::kHost)->setText("plc-2");
    Ok(&dialog);
  });
  EXPECT_EQ(dialog.RunModal(&owner_), 1);
  // One box for each bad host and none for "plc-2".
  ASSERT_EQ(boxes.size(), std::size(kBad));
  EXPECT_EQ(boxes[0],
            "Транспорт: Адрес не должен содержать символы \";\", \"=\" и управляющие символы.");
  EXPECT_EQ(dialog.address().ToString(), "TCP;Active;Host=plc-2;Port=502");
}

TEST_F(TransportDialogTest, CancelKeepsTheAddress) {
  TransportDialog dialog(base::TransportAddress::Parse("TCP;Passive;Port=2000"));
  WhenShown(&loop_, &dialog, [&] {
    // Both an edit within the page and a change of type that replaces the page must be discarded.
    Edit(&dialog, TransportDialog::kPort)->setText("1");
    Combo(&dialog, TransportDialog::kType)->setCurrentIndex(TransportDialog::kComPortType);
    ExpectNothingCut(dialog.window());
    dialog.window()->close();
  });
  // Closing the window gives 2, where OK gives 1.
  EXPECT_EQ(dialog.RunModal(&owner_), 2);
  EXPECT_EQ(dialog.address().ToString(), "TCP;Passive;Port=2000");
}

}  // namespace
}  // namespace ui
