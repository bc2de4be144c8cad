// The one queue through which the client changes the server's
// configuration. Callers (property pages, table views, object commands,
// dialogs) record an insertion, an edit or a deletion and return at once;
// the history sends the records to the configuration store it is given
// (the ConfigurationProxy in the client) one at a time, in the order
// recorded, each only after the previous one's reply.
// Every failure, and every success when show_write_ok is on, becomes a local
// event ("<text>: <result text>.", a deletion's removed objects one per line
// below). The views see a change when the server sends the row back.
//
// Nothing is kept for undoing: a record is gone once its reply is in.
//
// Progress: when the history has been busy for 300 ms, it shows a progress
// display (made by the installed factory; none without one) whose bar runs
// from 0 to the most records seen queued in this busy period, and which
// disappears when the history is idle again, however its last change
// ended (a reply, a refusal, a cancel), and while a change waits for a
// restored session (below), when there is nothing to cancel. Cancel drops
// the queue at once; a
// change already in flight may or may not have been applied, so its outcome
// is reported as unknown and its reply, should it come, is ignored.
//
// While the server cannot be reached (the link check says so: not logged
// in, or the session waiting for a restore), a change is not sent at all:
// it and the changes queued behind it each become a failure ("<text>: нет
// связи с сервером, изменение не отправлено.") and the operator is told at
// once in a box, one box for the changes refused while it is up. Nothing
// waits to be sent after a reconnection, and nothing the server never took
// is shown as sent.
//
// A change in flight is followed to the server's answer, whatever befalls
// the session meanwhile (the program tells the history, below):
// - The session breaks but may be restored (OnSessionBroken): the change
//   is told as of unknown outcome in the events, the display goes, and
//   nothing is refused: what is queued behind it waits. The answer that the
//   restored session brings settles it, told in the events either way.
// - The session ends (the server gone, the restore refused or timed out;
//   OnSessionEnded, and the store ends the request without an answer): the
//   queue is refused as not sent, and the change in flight stays of unknown
//   outcome. Once the configuration is read again (OnConfigurationRead) an
//   edit or a deletion is compared with the server's rows and told as
//   applied or not; an insert cannot be matched and is told once as
//   unknown, with where to look. Until that reading nothing queued is sent,
//   so that the comparison sees the server's rows as that change left them.
// No message asks the operator to repeat a change whose outcome is unknown.
//
// An edit may carry an outcome callback, which hears once whether the
// server applied it: false for a refusal by the server or while it cannot
// be reached, or a cancel; an edit whose outcome is unknown hears when it
// is settled (the answer, or the comparison), and nothing while it is not.
// A page that applied it so shows what the server does not have as not
// applied, and never invites a repeat of what it may have. The callback
// must not record changes; the history's end calls none.
//
// The pump: a timer of the loop, running only while there is something to
// send or a display to bring up, so an idle history costs nothing.
//
// The program owns one history and hands it to whatever records changes (the
// views through their context); a test makes its own. Its end cancels the
// request in flight and drops the queue and the display.
//
// Thread contract: the user-interface thread, whose loop runs the pump and
// delivers the replies.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/observer.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/base/ticks.h"
#include "common/base/weak_ptr.h"
#include "common/model/packed_row.h"
#include "common/model/row_ref.h"
#include "common/model/subscription.h"

namespace model {
class ConfigStore;
class ConfigTable;
}

namespace app {

class LocalEventLog;

// The progress display as the history drives it; destroying it closes it.
class EditProgress {
 public:
  virtual ~EditProgress() = default;
  virtual void SetRange(int32_t maximum) = 0;
  virtual void SetPosition(int32_t position) = 0;
  virtual void SetText(const std::u16string& text) = 0;
  virtual bool IsCancelled() const = 0;
};

class EditHistory : private model::SubscriptionTarget {
 public:
  // How long the history must be busy before the display comes up.
  static constexpr int64_t kProgressDelayMs = 300;

  // Makes a display; `on_cancel` is to be called when the operator cancels.
  using ProgressFactory =
      std::function<std::unique_ptr<EditProgress>(std::function<void()> on_cancel)>;

  enum Kind : int32_t { kInsert = 0, kEdit = 1, kDelete = 2 };

  // Hears whether the server applied the change.
  using Outcome = std::function<void(bool applied)>;
  // Hears, once, that the change went out and its outcome is not known (the
  // session broke or ended before the answer); the Outcome follows when it
  // is settled.
  using Unknown = std::function<void()>;

  // A change refused because the server cannot be reached: the outcome in
  // its event, and the box the operator is shown.
  static constexpr const char16_t* kNotSentOutcome =
      u"нет связи с сервером, изменение не отправлено";
  static constexpr const char* kNotSentCaption = "Связь с сервером";
  static constexpr const char* kNotSentText =
      "Нет связи с сервером: изменение конфигурации не отправлено. "
      "Повторите его, когда связь будет восстановлена.";
  // The outcome in the event of a change in flight when the session broke,
  // and when it ended without the answer.
  static constexpr const char16_t* kBrokenOutcome =
      u"связь с сервером прервана, результат пока неизвестен: ожидается ответ сервера "
      u"после восстановления связи";
  static constexpr const char16_t* kEndedOutcome =
      u"сеанс связи с сервером завершен, результат неизвестен; он будет проверен по "
      u"конфигурации сервера, когда она будет прочитана снова";
  static constexpr const char16_t* kInsertEndedOutcome =
      u"сеанс связи с сервером завершен, результат неизвестен: проверьте в дереве объектов, "
      u"создан ли объект";
  // The outcomes the comparison with the server's rows finds.
  static constexpr const char16_t* kFoundApplied = u"применено (по конфигурации сервера)";
  static constexpr const char16_t* kFoundNotApplied = u"не применено (по конфигурации сервера)";
  // The boxes at the session's end: the queue refused; a change in flight
  // left unknown.
  static constexpr const char* kLostText =
      "Связь с сервером потеряна: изменения конфигурации, ожидавшие отправки, не отправлены. "
      "Повторите их, когда связь будет восстановлена.";
  static constexpr const char* kUnknownText =
      "Связь с сервером потеряна: результат изменения конфигурации неизвестен. Он будет "
      "проверен по конфигурации сервера, когда связь будет восстановлена.";

  // The records go to `store` (not owned, outlives the history; null: each
  // is aborted); the outcomes go into the log (not owned); null: they go
  // nowhere.
  explicit EditHistory(model::ConfigStore* store, LocalEventLog* log = nullptr);
  ~EditHistory() override;
  EditHistory(const EditHistory&) = delete;
  EditHistory& operator=(const EditHistory&) = delete;

  // Each records one change and returns its record id (1, 2, ...).
  // "Вставка" with the values.
  int32_t RecordInsertRows(model::TableKind kind, std::span<const base::FieldValue> values);
  // "Вставка <NAME of the row>" with every field of the row.
  int32_t RecordInsert(model::TableKind kind, const void* row);
  // "Правка <object name>" with the values.
  int32_t RecordEdit(model::TableKind kind, int32_t id, std::span<const base::FieldValue> values);
  // RecordEdit with the fields that differ; -1, recording nothing (and
  // calling no outcome), when none do.
  int32_t RecordEditRow(model::TableKind kind, const void* old_row, const void* new_row,
                        Outcome outcome = nullptr, Unknown unknown = nullptr);
  // "Удаление <object name>".
  int32_t RecordDelete(model::TableKind kind, int32_t id);

  // The display's maker (the shell installs the dialog's); null: none.
  void set_progress_factory(ProgressFactory factory) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    progress_factory_ = std::move(factory);
  }
  // Whether a change can reach the server now (the program's asks its
  // connection, ClientConnection::IsReachable); asked before each change is
  // sent. Null: always.
  void set_link_check(std::function<bool()> reachable) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    link_check_ = std::move(reachable);
  }
  // Report successes too (the profile's "showWriteOk").
  void set_show_write_ok(bool on) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    show_write_ok_ = on;
  }
  bool show_write_ok() const { return show_write_ok_; }

  // The program's connection tells these (see the top).
  void OnSessionBroken();
  void OnSessionEnded();
  // The tables now hold the server's rows, read anew over a new login.
  void OnConfigurationRead();

  size_t queued_count() const { return queue_.size(); }
  bool in_flight() const { return current_id_ != 0; }
  bool busy() const { return in_flight() || !queue_.empty(); }
  // Changes the end of a session left unknown, waiting for the comparison.
  size_t unsettled_count() const { return unsettled_.size(); }
  const EditProgress* progress() const { return progress_.get(); }

 private:
  struct ChangeRecord {
    Kind kind;
    int32_t id;
    model::TableKind table;
    int32_t row_id;
    std::u16string text;
    model::FieldValueList values;
    Outcome outcome;
    Unknown unknown;
  };

  int32_t Append(Kind kind, model::TableKind table, int32_t row_id, std::u16string text,
                 model::FieldValueList values, Outcome outcome = nullptr);
  // Makes the pump run on the next pass.
  void Schedule();
  // The link check's answer (true without one).
  bool Reachable() const;
  // The row holds every value the edit sets.
  static bool RowHolds(const model::ConfigTable& table, const void* row, const ChangeRecord& record);
  void OnTick();
  // Nothing queued or in flight: the display goes and the busy period ends.
  void GoIdle();
  void Send(std::unique_ptr<ChangeRecord> record);
  void OnReply(int32_t record_id, base::StatusCode result, const std::set<model::RowRef>* removed);
  // The answer for the change in flight: applied or refused.
  void Settle(base::StatusCode result, const std::set<model::RowRef>* removed);
  // The change in flight ended without an answer (its store aborted it:
  // the session ended): unknown until the configuration is read again.
  void EndWithoutAnswer();
  // The change in flight is no longer: its fields cleared.
  std::unique_ptr<ChangeRecord> TakeCurrent();
  // The request in flight is given up (cancelled here when `cancel`, or by
  // its store): its outcome is reported as unknown.
  void AbandonCurrent(const char16_t* outcome, bool cancel);
  // The queued records are not sent; their outcomes hear so.
  void DropQueue();
  // Tells the outcome, once, after the history's own state is settled.
  static void Tell(Outcome outcome, bool applied);
  // The record and the queue behind it are not sent: each reported as
  // failed, the operator told.
  void RefuseUnreachable(const ChangeRecord& record);
  // Queues the box that tells of changes not applied or unknown, one box
  // with each text once while it is up.
  void ShowRefusal(const char* text);
  void Report(int32_t severity_class, std::u16string text);

  // model::SubscriptionTarget: only OnRemoved matters, for a request that
  // ends without its reply.
  void OnSubscribed(model::SubscriptionRegistry*, int32_t) override {}
  void OnRemoved(model::SubscriptionRegistry* registry, int32_t id) override;
  void OnStarting(model::SubscriptionRegistry*, int32_t) override {}
  void OnCompleted(model::SubscriptionRegistry*, int32_t) override {}

  model::ConfigStore* const store_;
  LocalEventLog* const log_;
  std::deque<std::unique_ptr<ChangeRecord>> queue_;
  int32_t next_id_ = 1;
  int32_t busy_maximum_ = 0;
  std::optional<base::Ticks> busy_since_;
  std::unique_ptr<EditProgress> progress_;
  ProgressFactory progress_factory_;
  bool show_write_ok_ = false;
  std::function<bool()> link_check_;
  // The texts of the box posted and not yet shown.
  std::vector<const char*> box_texts_;
  base::MethodTimer<EditHistory> pump_{this, &EditHistory::OnTick};

  // The record in flight: its store and subscription (to cancel it), id
  // (0: none) and the record, whose outcome the operator was told is
  // unknown (the session broke), and for a deletion the names of what it
  // may remove, taken before the rows go.
  model::ConfigStore* request_store_ = nullptr;
  int32_t request_ = 0;
  int32_t current_id_ = 0;
  std::unique_ptr<ChangeRecord> current_;
  bool current_unknown_ = false;
  std::map<model::RowRef, std::string> removal_names_;
  // Ended without an answer, in the order sent: compared with the server's
  // rows once they are read again.
  std::vector<std::unique_ptr<ChangeRecord>> unsettled_;
  SEQUENCE_CHECKER(sequence_checker_);
  // The posted box finds nothing to do once the history has gone.
  base::WeakPtrFactory<EditHistory> weak_factory_{this};
};

}  // namespace app
