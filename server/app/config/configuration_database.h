// The server's configuration: the seventeen tables and the category trees of
// the ConfigStore, bound to "configuration.gb" (ConfigurationLoader) and to
// the users' passwords in "passw.dat" (PasswordStorage), both in one folder.
//
// Open loads everything; a new file is filled with the default
// configuration (and root) and takes its name only once it is whole; a file
// that exists but lacks a table or has no users is refused, untouched. The
// user "root" with both rights is made sure of at every start, and a
// warning is logged for every user who has a right and an empty password;
// when "passw.dat" is missing beside an existing configuration, one more
// warning names every user that now has the empty password.
//
// Values of an insert or update are refused with kResultInvalidArg, and
// nothing changes, when a text holds a zero byte, an update names the key
// field ID, a PARENT names no row of the parent table, or the channel texts
// of a TS or TIT row (C1_ITEM, C2_ITEM) would close a cycle of tags that
// take their values from one another (logged with the tags).
//
// The requests (insert, update, delete, set password) change the tables at
// once and always complete later, on the caller's loop, through the
// callback: a refusal or failure completes with its result code and changes
// nothing.
//
// Nothing acts on a change, and nobody hears of it, before it is stored.
// What a change is confirmed with (its completion, its line in the audit
// trail, the change messages to the workstations, see WhenStored) waits
// until the change is in the file. The inserts made during one pass of the
// loop go into one batch, committed at the end of the pass with one sync of
// the disk, and their confirmations then follow in the order the changes
// were made, refusals among them. A new row is seen by nobody before its
// reply, so it may wait there; an update or a deletion changes what the
// live side already acts on (a tag's lock, limits and channels, the tag
// itself with its value and its followers), so it first commits the batch
// before it and is then stored on its own before the tables tell their
// observers, as a password is before anything else is done with it. A
// batch the file does not take (a full disk) is taken back whole: the new
// rows go again, every change of it completes with kResultFail, and nobody
// outside hears of it. Without a loop each change is committed on its own.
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

#include <memory>
#include <string>
#include <string_view>

#include <functional>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_store.h"
#include "server/app/config/audit_log.h"
#include "server/app/config/config_snapshots.h"
#include "server/app/config/configuration_loader.h"
#include "server/app/config/password_storage.h"

namespace server {

// Bits of USER RIGHTS.
inline constexpr int32_t kRightConfigure = 1 << 0;
inline constexpr int32_t kRightControl = 1 << 1;

// Who asks for a change: the session's user and the user's current RIGHTS.
struct RequestCaller {
  int32_t user_id = 0;
  int32_t rights = 0;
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
  // `directory`: the folder of "configuration.gb" and "passw.dat". `log`:
  // where the database's lines go (not owned; outlives it).
  ConfigurationDatabase(std::string directory, base::LogTarget* log);
  ~ConfigurationDatabase() override;

  // Loads the passwords and the tables (see above), then tells the
  // model-loaded observers. Throws when anything cannot be read; the server
  // then does not start. Called once.
  void Open() override;

  // Runs `confirm` once the changes made so far are in the file: at once,
  // with true, when no batch waits; else when the batch is committed (true)
  // or taken back (false). What the observers of a change taken back are
  // told meanwhile is never confirmed: `confirm` is dropped.
  void WhenStored(std::function<void(bool stored)> confirm) override;
  // Commits the batch that waits, if any, now instead of at the pass's end
  // (what is about to be shown whole, a table's snapshot, shows only
  // stored rows).
  void CommitNow();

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
  // (otherwise STATUS_BAD_USER_OR_PASSWORD). A failed write of "passw.dat"
  // completes with its result code.
  int32_t SetPassword(model::SubscriptionTarget* waiter, const RequestCaller& caller,
                      int32_t user_id, std::string_view old_password, std::string_view new_password,
                      ResultCallback callback);
  // Without a caller nobody can be checked: always kResultAccessDenied.
  int32_t SetPassword(model::SubscriptionTarget* waiter, int32_t user_id,
                      std::string_view old_password, std::string_view new_password,
                      ResultCallback callback) override;

  // For logins: PasswordStorage::CheckPassword.
  PasswordStorage& passwords() { return passwords_; }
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
  // The rows of a new file (default_configuration.cc).
  void CreateDefault();
  void EnsureRootUser();
  void WarnAboutEmptyPasswords();
  // One line naming every user without a stored password, when those have
  // the empty one.
  void WarnAboutMissingPasswordFile(bool initial_password_empty);
  // 0, or kResultInvalidArg for values that no table may take (above).
  base::StatusCode CheckValues(model::TableKind kind, int32_t id,
                               std::span<const base::FieldValue> values, bool update) const;
  // The user as the audit trail shows it.
  std::string AuditUser(int32_t user_id) const;
  // ConfigTable::InsertRow; for USER rows the id's stale password goes
  // first, and when it cannot, nothing is inserted.
  const void* InsertRecord(model::ConfigTable& table, const void* record);
  // Runs a request's work, which returns its result: a result code thrown
  // is the result too; any other failure is logged and gives kResultFail.
  // A batch that the library ended meanwhile is taken back.
  template <class Work>
  base::StatusCode Attempt(const char* request, Work&& work);
  void OnPassEnd() override { CommitNow(); }
  // Opens the batch of this pass for a change, unless one is open.
  void StartBatch();
  // The batch taken back, and its confirmations told so.
  void AbandonBatch(const std::string& why);
  // Runs the held confirmations, in order.
  void Confirm(bool stored);

  const std::string directory_;
  base::LogTarget* const log_;
  AuditLog audit_;
  PasswordStorage passwords_;
  ConfigSnapshots snapshots_;
  std::unique_ptr<ConfigurationLoader> loader_;
  // The confirmations of the open batch, in the order of its changes.
  std::vector<std::function<void(bool stored)>> held_;
  bool abandoning_ = false;  // a batch is being taken back

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server
