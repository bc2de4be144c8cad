// ManualInputDialog (211 for a measurement, 212 for a discrete signal;
// "Ручной ввод" or "Управление"): a manual value or a control command for
// the object behind a value link.
//
// It shows the object's name and current value (kept up to date from the
// link), the new value (a state for a TS, a number for a TIT), in manual
// mode the "Блокировка" box, and the object's control condition
// (CONTROL_COND): "Нарушение", with OK disabled, while the condition's value
// is 0 or of bad quality; "Норма" otherwise; "Не задано" without one. A
// condition that cannot be opened counts as "Нарушение": no command goes
// out against an interlock that cannot be read.
//
// OK first finds the object again by the id it was opened for: one deleted
// meanwhile is told (app::TellIfObjectGone) and the dialog ends, nothing
// sent. One renamed or moved is named anew.
// OK writes through the link (Item::Write, which sends the request through
// the dialog's MetrixData) and waits for the reply with OK disabled. A
// number must be the whole text with '.' as separator: anything else
// ("12,5") gets the separator message and the dialog stays open. A manual
// value sends flags 2 (plus 4 to lock first) and ends the dialog on
// success. A control command goes in two steps: a select (flags 1), then,
// when the dialog was made to confirm (the profile's option) and the
// operator agrees, the execute (flags 0); the dialog ends when the execute
// succeeds. A refusal shows the result's text and
// leaves the dialog open. Replies are handled from a posted task, not from
// inside the publisher's call, because they may show a box.
//
// The status line says at once when the server cannot be reached: "Нет
// связи с сервером." while the dialog waits for the operator, and that
// the command waits for the link while one is out. The write still waits
// for its reply, which comes when the link is back (or the operation is
// reported aborted when the session could not be restored).
//
// Thread contract: the user-interface thread, with a HostedMessageLoop. The
// MetrixData and the link's source must outlive the dialog's run (the
// dialog holds links of its own to the source).
#pragma once

#include <cstdint>
#include <string>

#include "client/link/client_connection.h"
#include "client/qt/dialog_host.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/base/status.h"
#include "common/model/item.h"
#include "common/model/item_publisher.h"

namespace model {
class ConfigStore;
class MetrixData;
}  // namespace model

namespace ui {

class ManualInputDialog : public DialogHost,
                          private model::ItemLinkListener,
                          private model::ItemSubscriptionSet,
                          private client::ConnectionObserver {
 public:
  enum ControlId : uint16_t {
    kStatus = 1009,
    kName = 252,
    kValue = 321,
    kUnits = 322,
    kLock = 323,
    kCurrent = 324,
    kCondition = 325,
    kState = 326,
  };
  // The flags of a write.
  enum WriteFlags : uint32_t { kExecute = 0, kSelect = 0x1, kManual = 0x2, kLockFirst = 0x4 };
  // The status line while the server cannot be reached: waiting for the
  // operator, and with a command out.
  static constexpr char kNoLinkText[] = "Нет связи с сервером.";
  static constexpr char kWaitingForLinkText[] =
      "Нет связи с сервером: ожидание связи...";

  // `manual`: manual input; else a control command, whose execute waits for
  // the operator's yes when `confirm_control`. The object is named and its
  // texts formatted from `store` (not owned, outlives the dialog; may be
  // null); the control condition is opened and the value written through
  // `items` (not owned; null: no condition opens and nothing is written).
  // Whether the server can be reached is asked of `connection` (not owned,
  // outlives the dialog; null: it always can).
  ManualInputDialog(const model::ConfigStore* store, model::MetrixData* items,
                    const model::ItemLink& link, bool manual, bool confirm_control,
                    client::ClientConnection* connection = nullptr);
  ~ManualInputDialog() override;

 protected:
  void OnInit() override;
  void OnOK() override;

 private:
  // model::ItemLinkListener.
  void OnChange(model::ItemLink* link, uint32_t mask) override;
  // model::ItemSubscriptionSet.
  void OnCompleted(model::ItemPublisher* publisher, uint32_t id,
                   base::StatusCode status) override;
  void OnRemoved(model::ItemPublisher* publisher, uint32_t id) override;
  // client::ConnectionObserver: the link went or came back.
  void OnConnected() override { ShowStatus(); }
  void OnDisconnected(int32_t) override { ShowStatus(); }
  void OnSessionState(int32_t) override { ShowStatus(); }

  // Sends the value with the flags; false (a box shown) when the write
  // could not even start.
  bool Send(uint32_t flags);
  void HandleReply();
  void ShowCurrentValue();
  void ShowCondition();
  void UpdateOk();
  // The status line: the step under way, or that the server cannot be
  // reached.
  void ShowStatus();
  // A failed step: the result's text in a box, OK enabled again.
  void ShowFailure(const std::string& text);

  const model::ConfigStore* const store_;
  model::MetrixData* const items_;
  client::ClientConnection* const connection_;
  model::ItemLink link_;
  // The object the dialog was opened for, held by its id: OK finds it again
  // and refuses, saying so, when it has gone meanwhile.
  const model::RowRef object_;
  model::ItemLink condition_;
  const bool manual_;
  const bool confirm_control_;
  const bool discrete_;
  const std::string title_;
  bool has_condition_ = false;
  bool condition_open_ = false;
  bool violated_ = false;
  // A write is under way; its flags and value; its reply is awaited.
  bool busy_ = false;
  bool waiting_ = false;
  uint32_t flags_ = 0;
  double value_ = 0;
  base::StatusCode reply_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
  // The posted reply; invalidated when a newer one is posted or the dialog
  // goes.
  base::WeakPtrFactory<ManualInputDialog> reply_weak_{this};
};

}  // namespace ui
