// The server's configuration: the seventeen tables and the category trees of
// the ConfigStore, bound to "configuration.gb" (ConfigurationLoader) and to
// the users' passwords in "passw.dat" (PasswordStorage), both in one folder.
//
// Open loads everything; a new file is filled with the default
// configuration (and root) and takes its name only once it is whole; a file
// that exists but lacks a table or has no users is refused, untouched. The
// user "root" with both rights is made sure of at every start, and a
// warning is logged for every user who has a right and an empty password.
// A start writes "passw.dat" when there is none (with no entries, when no
// password was set), so that one missing beside an existing configuration
// was there and is gone: then one more warning names every user that now
// has the empty password.
//
// Nothing is written to the files before StartWriting (what the start made
// in memory, the file's switch to its write-ahead log), which the server
// calls once its whole start is over: a start that fails, whatever the
// cause, leaves the files as it found them (ConfigurationLoader).
//
// Values of an insert or update are refused with kResultInvalidArg, and
// nothing changes, when a text holds a zero byte, an update names the key
// field ID, a PARENT names no row of the parent table, or the channel texts
// of a TS or TIT row (C1_ITEM, C2_ITEM) would close a cycle of tags that
// take their values from one another (logged with the tags).
//
// The requests (insert, update, delete, set password) always complete
// later, on the caller's loop, through the callback: a refusal or failure
// completes with its result code and changes nothing.
//
// Nothing acts on a change, and nobody hears of it, before it is stored.
// The tables and trees are what is stored: the live side (the tags, the
// devices, the rights of logins, the workstations' change messages) reads
// them and observes them. A request is checked against a pending copy of
// them (tables, trees and passwords), which holds besides the changes
// asked for and not stored yet, so a request that depends on such a change
// (a row below a new group) is checked as if it were stored, and shares its
// fate. Every change of a pass of the loop goes into one batch; at the
// pass's end the batch goes to the configuration's writer (ConfigWriter),
// which commits it on a thread of its own, so that neither the disk nor
// another program holding the file ever holds up the loop. One batch is
// written at a time; the next fills meanwhile. Once a batch is in the file
// its changes are put in the tables, in order (their observers hear of
// them then), and then the requests are answered, in the order they came,
// refusals among them (a refusal waits for the batches before it, since it
// was checked on top of them). A batch the file does not take (a full disk,
// the file busy past its timeout) is refused whole, and so is the batch
// checked on top of it: their requests complete with kResultFail, the
// tables never saw them, and the pending copy is made anew from the
// tables; the ids it handed out are not given again. Every request of the
// two batches completes with kResultFail then, also one the pending copy
// refused: that check rested on changes never stored. "passw.dat" is
// written by the same writer, after the rows of its batch.
//
// The rights to configure and to control are checked by the service
// handlers; the password request checks its caller itself, since
// the session handler passes who asks (RequestCaller).
//
// The USER row id keys a password: a user's entry is erased when the row is
// deleted, and before a new row takes the id.
//
// Thread contract: "Main" only (the registry part may be completed on from
// other threads, as every SubscriptionRegistry). Requests must be made on a
// thread that runs a loop.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/config_store.h"
#include "server/app/config/audit_log.h"
#include "server/app/config/config_snapshots.h"
#include "server/app/config/config_writer.h"
#include "server/app/config/configuration_loader.h"
#include "server/app/config/password_storage.h"

namespace server {

// Bits of USER RIGHTS.
inline constexpr int32_t kRightConfigure = 1 << 0;
inline constexpr int32_t kRightControl = 1 << 1;

// Who asks for a change: the session's user, the user's current RIGHTS and
// the peer address of the session's connection.
struct RequestCaller {
  int32_t user_id = 0;
  int32_t rights = 0;
  std::string address;
};

// Where the digests of password changes are computed and their wrong old
// passwords slowed down: the same threads and throttle as the logins'
// (the session manager's).
//
// Thread contract: "Main".
class PasswordChecks {
 public:
  // Runs `work` where digests are computed, in turns by peer address with
  // the logins; `work` posts what it finds back to "Main" itself.
  virtual void PostCheck(const std::string& address, std::function<void()> work) = 0;
  // A wrong password from `address`: `answer` runs on "Main" once the
  // throttle's delay for the address has passed.
  virtual void AnswerFailure(const std::string& address, std::function<void()> answer) = 0;
  // A right password from `address`: its failures start over.
  virtual void Succeeded(const std::string& address) = 0;

 protected:
  ~PasswordChecks() = default;
};

// The setting for the password of users that have none stored (default:
// the empty password): the environment variable SCADA_INITIAL_PASSWORD holds
// it, or SCADA_INITIAL_PASSWORD_FILE names a file whose first line it is.
// Throws std::runtime_error when both are set or the file cannot be read:
// only a regular file of at most kMaxInitialPasswordFileSize bytes is
// (platform/read_file.h), so a FIFO or a device named there cannot hold up
// the start.
inline constexpr char kInitialPasswordVariable[] = "SCADA_INITIAL_PASSWORD";
inline constexpr char kInitialPasswordFileVariable[] = "SCADA_INITIAL_PASSWORD_FILE";
inline constexpr size_t kMaxInitialPasswordFileSize = 64 * 1024;
std::string ReadInitialPassword();

class ConfigurationDatabase : public model::ConfigStore, private base::PassEndHandler {
 public:
  // The longest a pass of the loop puts stored changes in the tables: each
  // may make or end a tag, reach the archives and every workstation, and a
  // batch of thousands goes in over several passes, so that live values
  // and logins go on meanwhile.
  static constexpr int kApplySliceMs = 10;

  // `directory`: the folder of "configuration.gb" and "passw.dat". `log`:
  // where the database's lines go (not owned; outlives it).
  ConfigurationDatabase(std::string directory, base::LogTarget* log);
  ~ConfigurationDatabase() override;

  // Loads the passwords and the tables (see above), then tells the
  // model-loaded observers. Throws when anything cannot be read; the server
  // then does not start. Called once. Unless writes are held, StartWriting
  // follows at once.
  void Open() override;
  // Before Open: nothing is written until StartWriting.
  void HoldWritesUntilStarted() { writes_held_ = true; }
  // The start is over: the writer opens the file for writing, writes what
  // the start owes, and from then on the changes asked for (the requests
  // made before wait for it). Nothing when writing has begun.
  void StartWriting();

  // Runs `confirm` once the changes asked for so far are stored and in the
  // tables: at once, with true, when none waits; else in its turn among the
  // answers of the batch that takes them (false when it was refused).
  void WhenStored(std::function<void(bool stored)> confirm) override;

  // The changes asked for by a session's user: each outcome, refusals
  // included, goes to the audit trail with the caller. The rights are the
  // service handler's to check.
  virtual int32_t InsertRows(model::SubscriptionTarget* waiter, const RequestCaller& caller,
                             model::TableKind kind, std::span<const base::FieldValue> values,
                             InsertCallback callback);
  virtual int32_t UpdateRow(model::SubscriptionTarget* waiter, const RequestCaller& caller,
                            model::TableKind kind, int32_t id,
                            std::span<const base::FieldValue> values, ResultCallback callback);
  virtual int32_t DeleteRows(model::SubscriptionTarget* waiter, const RequestCaller& caller,
                             model::TableKind kind, int32_t id, bool list_dependents,
                             DeleteCallback callback);
  // The same without a session: audited as user id 0.
  int32_t InsertRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                     std::span<const base::FieldValue> values, InsertCallback callback) override;
  int32_t UpdateRow(model::SubscriptionTarget* waiter, model::TableKind kind, int32_t id,
                    std::span<const base::FieldValue> values, ResultCallback callback) override;
  int32_t DeleteRows(model::SubscriptionTarget* waiter, model::TableKind kind, int32_t id,
                     bool list_dependents, DeleteCallback callback) override;

  // Sets a user's password for `caller`: allowed to the user itself and to
  // a user with the right to configure, and only for an existing user
  // (otherwise kResultAccessDenied); the old password must be the user's
  // (otherwise STATUS_BAD_USER_OR_PASSWORD, answered after the throttle's
  // delay for the caller's address). A failed write of "passw.dat"
  // completes with its result code.
  //
  // The digests (the old password's, and the new one's when the old is
  // right) are computed by the PasswordChecks given, never on "Main" while
  // there are any. The changes of one user's password take effect in the
  // order they came, each checked against the password the changes before
  // it leave (a few are checked at once, and one whose check an earlier
  // change made stale is checked again); a user deleted meanwhile refuses
  // them.
  int32_t SetPassword(model::SubscriptionTarget* waiter, const RequestCaller& caller,
                      int32_t user_id, std::string_view old_password, std::string_view new_password,
                      ResultCallback callback);
  // Without a caller nobody can be checked: always kResultAccessDenied.
  int32_t SetPassword(model::SubscriptionTarget* waiter, int32_t user_id,
                      std::string_view old_password, std::string_view new_password,
                      ResultCallback callback) override;

  // A request its caller refused with `code` before asking (a right that
  // the requests before it take away), completed in its turn as the
  // database's own refusals are.
  int32_t Refuse(model::SubscriptionTarget* waiter, base::StatusCode code,
                 ResultCallback callback);

  // The user's RIGHTS as the changes asked for so far leave them (0 once
  // they delete the user): what the next request of the user's session is
  // checked against, in the order the requests came, while the tables show
  // the rights in force.
  int32_t PendingRights(int32_t user_id) const;

  // For logins: PasswordStorage::CheckPassword.
  PasswordStorage& passwords() { return passwords_; }
  // Where password changes compute their digests (not owned; cleared
  // before it goes). Without one they are computed on "Main".
  void SetPasswordChecks(PasswordChecks* checks) { checks_ = checks; }
  const std::string& directory() const { return directory_; }
  // The server's audit trail (writes nowhere until given a target); the
  // session manager and the service handlers write to it too.
  AuditLog& audit() { return audit_; }
  // The tables' snapshots, packed once per change and shared by every
  // connection that subscribes.
  ConfigSnapshots& snapshots() { return snapshots_; }
  // A configuration change by `caller` to the audit trail: `action` is
  // "insert", "update" or "delete".
  void AuditEdit(const RequestCaller& caller, const char* action, uint8_t kind, int32_t row_id,
                 base::StatusCode result);

 private:
  class Pending;
  // A change asked for and checked, as the tables take it once stored.
  struct Change {
    ConfigurationLoader::Change row;  // what the file takes
    // kUpdate: the values as given, over their own bytes.
    std::vector<uint8_t> value_bytes;
    std::vector<base::FieldValue> values;
  };
  // What waits for a batch: an answer, or a WhenStored.
  struct Waiter {
    std::function<void(bool stored)> run;
    bool password = false;  // stored only once "passw.dat" is
  };
  // The changes of one or more passes, written together, and what waits
  // for them, in the order asked.
  struct Batch {
    std::vector<Change> changes;
    std::vector<Waiter> waiters;
    // The passwords as the batch leaves them; set when it changes them.
    std::optional<PasswordStorage::Entries> passwords;
  };

  // The rows of a new file (default_configuration.cc).
  void CreateDefault();
  // Makes sure of a root user with both rights in the tables; the change,
  // if any, for the file.
  std::optional<ConfigurationLoader::Change> EnsureRootUser();
  void WarnAboutEmptyPasswords();
  // One line naming every user without a stored password, when those have
  // the empty one.
  void WarnAboutMissingPasswordFile(bool initial_password_empty);
  // 0, or kResultInvalidArg for values that no table of `tables` may take
  // (above).
  base::StatusCode CheckValues(const model::ConfigStore& tables, model::TableKind kind, int32_t id,
                               std::span<const base::FieldValue> values, bool update) const;
  // The user as the audit trail shows it.
  std::string AuditUser(int32_t user_id) const;
  // ConfigTable::InsertRow at start; for USER rows the id's stale password
  // goes first (start_passwords_).
  const void* InsertRecord(model::ConfigTable& table, const void* record);
  // Runs a request's work, which returns its result: a result code thrown
  // is the result too; any other failure is logged and gives kResultFail.
  template <class Work>
  base::StatusCode Attempt(const char* request, Work&& work);

  // The pending copy, made from the tables when none is there.
  Pending& pending();
  PasswordStorage::Entries& pending_passwords();
  // The batch that fills; its end of the pass is asked for.
  Batch& Filling();
  // A change checked on the pending copy, into the filling batch.
  void Queue(ConfigurationLoader::Change::Action action, model::TableKind kind, int32_t id,
             std::span<const base::FieldValue> values = {});
  // `confirm` in its turn: at once when nothing waits.
  void Hold(std::function<void(bool stored)> confirm, bool password = false);
  // `answer` in its turn with the outcome of a request checked as
  // `checked`: that, or kResultFail once the batch the request was checked
  // with, or on top of, is refused.
  void Settle(base::StatusCode checked, std::function<void(base::StatusCode)> answer,
              bool password = false);
  void OnPassEnd() override { Dispatch(); }
  // The filling batch to the writer, unless one is being written; a batch
  // without changes is answered at once.
  void Dispatch();
  // What the writer made of the batch being written.
  void OnWritten(const ConfigWriter::Outcome& outcome);
  // Puts the stored batch's changes in the tables, in order, a slice of
  // kApplySliceMs a pass (the rest in a task of its own), then answers it
  // and sends the next batch.
  void ApplyStored();
  void Apply(const Change& change);
  // Runs what waits for the batch, in order.
  static void Answer(Batch* batch, bool stored, bool passwords_stored);

  // A password change waiting for its check, under it, or checked and
  // waiting for those before it.
  struct PasswordChange {
    RequestCaller caller;
    std::shared_ptr<const std::string> old_password;
    std::shared_ptr<const std::string> new_password;
    std::function<void(base::StatusCode)> complete;  // the request's completion
    uint64_t id = 0;  // tells the outcome of its check from an older one's
    bool started = false;
    bool checked = false;
    // The user's pending entry the check was made on (none: the initial
    // password); once checked, whether the old password matched and the
    // new one's form (none: it could not be made).
    std::optional<PasswordStorage::Stored> checked_entry;
    bool matches = false;
    std::optional<PasswordStorage::Stored> stored;
  };
  // Checks of one user's password changes under way at once: as many as
  // there are threads for them.
  static constexpr size_t kPasswordChecksPerUser = 2;
  // Starts the checks of the user's queued changes, up to the bound.
  void StartPasswordChecks(int32_t user_id);
  // The check `change_id` of the user's queue has ended.
  void OnPasswordChecked(int32_t user_id, uint64_t change_id, bool matches,
                         std::optional<PasswordStorage::Stored> stored);
  // Takes the checked changes at the head of the user's queue, in order: a
  // change checked on an entry that the changes before it replaced is
  // checked again.
  void FinishPasswordChanges(int32_t user_id);
  // The user's pending entry (none: the initial password).
  std::optional<PasswordStorage::Stored> PendingEntry(int32_t user_id);
  // Answers a password change in its turn among the batches.
  void AnswerPassword(const PasswordChange& change, int32_t user_id, base::StatusCode result);
  // Forgets the pending copy; the ids it gave stay given.
  void DropPending();

  const std::string directory_;
  base::LogTarget* const log_;
  AuditLog audit_;
  PasswordStorage passwords_;
  ConfigSnapshots snapshots_;
  std::unique_ptr<ConfigWriter> writer_;
  bool writes_held_ = false;
  bool writing_started_ = false;
  // While Open runs: the passwords as the start leaves them, when it
  // changes them.
  std::optional<PasswordStorage::Entries> start_passwords_;
  std::unique_ptr<Pending> pending_;
  std::optional<PasswordStorage::Entries> pending_passwords_;
  // Per table kind, the highest id a pending copy gave.
  std::array<int32_t, model::ConfigSchema::kSlotCount> ids_given_{};
  std::unique_ptr<Batch> filling_;
  std::unique_ptr<Batch> writing_;  // with the writer, or stored and going into the tables
  size_t applied_ = 0;              // of writing_'s changes, in the tables
  bool passwords_stored_ = true;    // writing_'s passwords, once stored
  PasswordChecks* checks_ = nullptr;
  // The password changes by user, in the order they came.
  std::map<int32_t, std::deque<PasswordChange>> password_changes_;
  uint64_t last_password_change_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
  base::WeakPtrFactory<ConfigurationDatabase> weak_factory_{this};
};

}  // namespace server
