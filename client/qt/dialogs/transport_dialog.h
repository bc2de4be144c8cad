// TransportDialog (259 "Транспорт"): edits a transport address of a link
// or a port. The type (1033) chooses the page below it: the network page
// (256: host and port) for the TCP and UDP clients and servers, the serial
// page (257: port, baud rate, byte size, parity, stop bits, flow control)
// for "COM-порт". Init fills the page from the address; a page made anew by
// a change of type starts empty, and between two network types the page
// and what was typed in it stay. "<Текущее>" in a serial list means the key
// is left out.
//
// OK builds the address from scratch: the kind and Active/Passive from the
// type, then the page's keys (host and port as typed). A host that the
// address text cannot carry or that names no host (';', '=', a control
// character) is refused with a message and the dialog stays open.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <cstdint>

#include "client/qt/dialog_host.h"
#include "common/base/net/transport_address.h"
#include "common/base/sequence_checker.h"

class QWidget;

namespace ui {

class TransportDialog : public DialogHost, private ComboSelectionHandler::Listener {
 public:
  enum ControlId : uint16_t {
    kComPort = 1025,
    kHost = 1026,
    kPort = 1027,
    kBaudRate = 1028,
    kType = 1033,
    kByteSize = 1037,
    kParity = 1038,
    kStopBits = 1039,
    kFlowControl = 1040,
  };
  // The entries of the type list.
  enum Type : int32_t { kTcpClient, kTcpServer, kUdpClient, kUdpServer, kComPortType };

  explicit TransportDialog(base::TransportAddress address);
  ~TransportDialog() override;

  // The address as given, and after OK as edited.
  const base::TransportAddress& address() const { return address_; }

  // A control of the page shown (its object name is its id), or null.
  QWidget* GetPageItem(uint16_t id) const;

 protected:
  void OnInit() override;
  void OnOK() override;

 private:
  class Page;

  void OnSelection(ComboSelectionHandler* handler, int32_t item, int32_t selection) override;
  // Shows an empty page for the type, unless the page shown already suits it.
  void ShowPage(int32_t type);
  void FillPage();

  base::TransportAddress address_;
  // Owned by the dialog's window (through its layout), which goes first.
  QWidget* frame_ = nullptr;
  Page* page_ = nullptr;
  ComboSelectionHandler type_handler_{this, kType, this};
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui
