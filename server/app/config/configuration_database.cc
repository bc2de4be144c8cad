/*
 * Takes the requests to insert, update and delete configuration rows and to set passwords, and
 * lets them take effect only once they are on disk. A request is checked and carried out on a
 * pending copy of the tables, queued in the batch being filled, and answered when that batch has
 * been written. Dispatch hands one batch at a time to the ConfigWriter; OnWritten then either
 * applies it to the live tables in slices and answers its waiters, or refuses it along with the
 * batch gathered on top of it. Open must have loaded the file before StartWriting, and these
 * methods run on one sequence, with only the password digests computed elsewhere.
 */
#include "server/app/config/configuration_database.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/secure_wipe.h"
#include "common/base/status.h"
#include "common/base/stop_request.h"
#include "common/base/string_util.h"
#include "common/base/ticks.h"
#include "common/model/packed_row.h"
#include "common/model/tag_links.h"
#include "common/model/pending_request_registry.h"
#include "platform/read_file.h"

namespace server {
namespace {

using base::StatusCode;

// EnsureRootUser looks this user up by name, not by id, so a configuration whose root was renamed
// gets a new user of this name at the next start.
constexpr char kRootName[] = "root";

// The last 4-byte PARENT value among the values, if any.
std::optional<int32_t> ParentValue(const model::RecordType& type,
                                   std::span<const base::FieldValue> values) {
  // A type without the field gives a negative index, and the loop then skips every value.
  const int index = type.FieldIndex(model::FIELD_PARENT);
  std::optional<int32_t> parent;
  for (const base::FieldValue& value : values) {
    // When the field occurs twice the later one counts: PARENT 3 followed by PARENT 7 gives 7. The
    // length test keeps the copy below from reading past a shorter value.
    if (index < 0 || value.field_index != index || value.length != 4 || !value.data) continue;
    int32_t id;
    std::memcpy(&id, value.data, sizeof id);
    parent = id;
  }
  return parent;
}

}  // namespace

// Gives an empty string when neither variable is set. A variable set to nothing still counts as
// set, so it clashes with the other one too.
std::string ReadInitialPassword() {
  const char* value = std::getenv(kInitialPasswordVariable);
  const char* file = std::getenv(kInitialPasswordFileVariable);
  if (value && file)
    throw std::runtime_error(std::string("Set only one of ") + kInitialPasswordVariable + " and " +
                             kInitialPasswordFileVariable);
  if (value) return value;
  if (!file) return std::string();
  std::string bytes;
  if (const int error = platform::ReadRegularFile(file, kMaxInitialPasswordFileSize, &bytes)) {
    throw std::runtime_error(std::string("The initial password file ") + file + " " +
                             platform::ReadFileErrorText(error, kMaxInitialPasswordFileSize));
  }
  // Without a line break find gives npos and the whole content is taken. "abc\r\nxyz" is first cut
  // to "abc\r" and then, below, to "abc"; spaces stay part of the password.
  std::string line = bytes.substr(0, bytes.find('\n'));
  // Only the first line is needed from here on, so the buffer with the whole file does not keep a
  // second copy of the password.
  base::SecureWipe(&bytes);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The tables and trees as they will be once every change asked for is
// stored: the requests are checked, and their changes made, here first.
class ConfigurationDatabase::Pending : public model::ConfigStore {
 public:
  // This class serves as a set of tables only: the database changes it through its schema,
  // ApplyRowUpdate and ApplyRowDelete. The request methods exist because ConfigStore demands them,
  // and a call to one is refused by throwing.
  int32_t InsertRows(model::SubscriptionTarget*, model::TableKind,
                     std::span<const base::FieldValue>, InsertCallback) override {
    throw base::kResultFail;
  }
  int32_t UpdateRow(model::SubscriptionTarget*, model::TableKind, int32_t,
                    std::span<const base::FieldValue>, ResultCallback) override {
    throw base::kResultFail;
  }
  int32_t DeleteRows(model::SubscriptionTarget*, model::TableKind, int32_t, bool,
                     DeleteCallback) override {
    throw base::kResultFail;
  }
  int32_t SetPassword(model::SubscriptionTarget*, int32_t, std::string_view, std::string_view,
                      ResultCallback) override {
    throw base::kResultFail;
  }
};

// The path of the passwords file is built from the member, as the parameter has been moved from by
// then; directory_ therefore has to be declared before passwords_.
ConfigurationDatabase::ConfigurationDatabase(std::string directory, base::LogTarget* log)
    : directory_(std::move(directory)),
      log_(log),
      passwords_(base::JoinPath(directory_, kPasswordFileName)) {}

// What is asked for and not written yet goes to the writer, made on top of
// the batch it writes; the writer writes both before it ends. Their
// requests are not answered any more.
ConfigurationDatabase::~ConfigurationDatabase() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A batch that holds nothing but waiters has nothing to write and is dropped here.
  if (writing_started_ && filling_ && (!filling_->changes.empty() || filling_->passwords)) {
    ConfigWriter::Batch last;
    for (Change& change : filling_->changes) last.changes.push_back(std::move(change.row));
    if (filling_->passwords) last.passwords = PasswordStorage::Encode(*filling_->passwords);
    // If the batch still at the writer fails, this one must fail too, since its rows were checked
    // on top of it. WriteNow does that when the flag is set.
    last.after_previous = writing_ != nullptr;
    writer_->Write(std::move(last), [](const ConfigWriter::Outcome&) {});
  }
  // Destroying the writer here waits for its thread, so the batch just given is on its way to the
  // file before the other members go.
  writer_.reset();
}

// Runs confirm at once when no change is outstanding, else after the batches asked for so far have
// been settled.
void ConfigurationDatabase::WhenStored(std::function<void(bool stored)> confirm) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Hold(std::move(confirm));
}

// With nothing outstanding, confirm runs before this returns. While a batch is being written the
// waiter joins the next one, even if that one stays without changes, so that answers come after
// the changes they were checked on. The password flag ties the waiter to the passwords file as
// well as to the rows.
void ConfigurationDatabase::Hold(std::function<void(bool stored)> confirm, bool password) {
  if (!writing_ && !filling_) {
    confirm(true);
    return;
  }
  Filling().waiters.push_back({std::move(confirm), password});
}

// A request already refused waits too. A delete refused with STATUS_HAS_DEPENDENTS gives that code
// once the batches before it are stored, but kResultFail if they are refused, because the
// dependents found may have been among the refused rows.
void ConfigurationDatabase::Settle(StatusCode checked, std::function<void(StatusCode)> answer,
                                   bool password) {
  // Checked on top of changes the file then refused: what the check found
  // may rest on them, the refusal of the file does not.
  Hold(
      [checked, answer = std::move(answer)](bool stored) {
        answer(stored ? checked : base::kResultFail);
      },
      password);
}

// Answers with a code decided elsewhere, yet in turn with the changes outstanding. With none
// outstanding the completion is called before the subscription id is returned.
int32_t ConfigurationDatabase::Refuse(model::SubscriptionTarget* waiter, StatusCode code,
                                      ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t subscription_id;
  auto completion = model::CallbackSubscription<StatusCode>::Subscribe(
      this, waiter, std::move(callback), &subscription_id);
  Settle(code, [completion](StatusCode outcome) { completion->Complete(outcome); });
  return subscription_id;
}

// Makes the batch on first use and asks the loop for a call at the end of its pass, which lets the
// requests of one pass share a transaction. On a thread without a loop nothing is scheduled.
ConfigurationDatabase::Batch& ConfigurationDatabase::Filling() {
  if (!filling_) filling_ = std::make_unique<Batch>();
  if (base::IoMessageLoop* loop = base::IoMessageLoop::Current()) loop->RunAtPassEnd(this);
  return *filling_;
}

// Copies the live tables on first use and keeps the copy across batches. A new copy is right only
// while no accepted change is still missing from the live tables, which is why DropPending is
// called where both the written batch and the one after it are refused.
ConfigurationDatabase::Pending& ConfigurationDatabase::pending() {
  if (pending_) return *pending_;
  auto copy = std::make_unique<Pending>();
  for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
    const model::ConfigTable* table = schema().FindTable(static_cast<uint8_t>(kind));
    if (!table) continue;
    model::ConfigTable& mine = copy->schema().GetTable(static_cast<uint8_t>(kind));
    table->ForEachRow([&](int32_t, const void* row) { mine.LoadRow(row); });
    // Ids given by a dropped copy are passed over as well: with 10 as the live table's last id and
    // 12 remembered in ids_given_, 11 and 12 are not handed out again.
    mine.SkipIdsThrough(std::max(table->last_given(), ids_given_[kind]));
  }
  // The trees are built after all the tables are filled, since a row may refer to rows of a table
  // copied later.
  copy->BuildTrees();
  pending_ = std::move(copy);
  return *pending_;
}

// A working copy of all the entries, changed by requests before the file has them. It is dropped
// by itself when only the passwords file fails, and together with the tables otherwise.
PasswordStorage::Entries& ConfigurationDatabase::pending_passwords() {
  if (!pending_passwords_) pending_passwords_ = passwords_.entries();
  return *pending_passwords_;
}

// Rights changed by a request count here before they are stored, and a user deleted in the pending
// copy has none. Being const, this reads the live tables when there is no copy instead of making
// one.
int32_t ConfigurationDatabase::PendingRights(int32_t user_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ConfigStore& tables = pending_ ? static_cast<const model::ConfigStore&>(*pending_)
                                              : static_cast<const model::ConfigStore&>(*this);
  const model::UserRecord* user = tables.FindUser(user_id);
  return user ? user->rights : 0;
}

void ConfigurationDatabase::DropPending() {
  if (pending_) {
    // The highest ids outlive the copy, so that a row made after a refused insert does not take
    // the id that insert had.
    for (int kind = 1; kind <= model::kTableKindCount; ++kind) {
      if (const model::ConfigTable* table = pending_->schema().FindTable(static_cast<uint8_t>(kind)))
        ids_given_[kind] = std::max(ids_given_[kind], table->last_given());
    }
  }
  pending_.reset();
  pending_passwords_.reset();
}

// Must follow the change to the pending copy: an insert or update takes the finished row from
// there, and the row has to exist. A delete carries only kind and id, its row being gone already.
void ConfigurationDatabase::Queue(ConfigurationLoader::Change::Action action,
                                  model::TableKind kind, int32_t id,
                                  std::span<const base::FieldValue> values) {
  Change change{{action, kind, id, {}}, {}, {}};
  if (action != ConfigurationLoader::Change::Action::kDelete) {
    const model::ConfigTable& table = pending_->schema().GetTable(kind);
    const auto* row = static_cast<const uint8_t*>(table.FindRow(id));
    change.row.record.assign(row, row + table.record_size());
  }
  // An update keeps the single values besides the whole record: the file gets the record, while
  // Apply replays the values on the live tables.
  if (action == ConfigurationLoader::Change::Action::kUpdate) {
    size_t size = 0;
    for (const base::FieldValue& value : values) size += value.data ? value.length : 0;
    // Room for all of them first: the values point into these bytes.
    change.value_bytes.reserve(size);
    // The caller's values are borrowed, so their bytes are copied. For values of 4 and 6 bytes, 10
    // are reserved and the second pointer is set to offset 4; growing the buffer midway would
    // leave the first one dangling. A value without data stays null.
    for (const base::FieldValue& value : values) {
      base::FieldValue copy = value;
      if (value.data) {
        copy.data = change.value_bytes.data() + change.value_bytes.size();
        const auto* bytes = static_cast<const uint8_t*>(value.data);
        change.value_bytes.insert(change.value_bytes.end(), bytes, bytes + value.length);
      }
      change.values.push_back(copy);
    }
  }
  // Moving the change hands over its byte buffer, so the pointers in its values stay good. A plain
  // copy would leave them pointing into the old buffer.
  Filling().changes.push_back(std::move(change));
}

// Sends the filled batch unless one is still being written or applied; until then further requests
// keep joining it. OnWritten and ApplyStored call this again when they are through.
void ConfigurationDatabase::Dispatch() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!writing_started_ || writing_ || !filling_) return;
  std::unique_ptr<Batch> batch = std::move(filling_);
  // Only waiters: nothing is outstanding before them, so what they wait for is already stored and
  // the writer is spared an empty transaction.
  if (batch->changes.empty() && !batch->passwords) {
    Answer(batch.get(), true, true);
    return;
  }
  ConfigWriter::Batch written;
  written.changes.reserve(batch->changes.size());
  // The rows are copied rather than moved because Apply needs the records again once they are
  // stored.
  for (const Change& change : batch->changes) written.changes.push_back(change.row);
  if (batch->passwords) written.passwords = PasswordStorage::Encode(*batch->passwords);
  writing_ = std::move(batch);
  // The outcome arrives in a later task, when this object may be gone; the weak pointer then drops
  // it.
  writer_->Write(std::move(written), [self = weak_factory_.GetWeakPtr()](
                                         const ConfigWriter::Outcome& outcome) {
    if (self) self->OnWritten(outcome);
  });
}

void ConfigurationDatabase::OnWritten(const ConfigWriter::Outcome& outcome) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<Batch> batch = std::move(writing_);
  if (!batch) return;
  if (!outcome.failure.empty()) {
    // Dispatch does not send a batch without changes or passwords, so an empty one here is the
    // start's own write from StartWriting.
    const bool only_owed = batch->changes.empty() && !batch->passwords;
    if (!only_owed)
      log_->Write(("Configuration changes not stored, and refused: " + outcome.failure).c_str());
    if (outcome.owes) {
      log_->Write(("What the start decided (the highest ids given, the root user) is kept in "
                   "memory until a commit of the configuration succeeds: " +
                   outcome.failure)
                      .c_str());
    }
    // The start's own write goes again with the next batch; nothing was
    // checked on top of it.
    if (only_owed) {
      // Requests gathered during the start's write are sent now. Their batch does not set
      // after_previous, so the writer does not refuse it for the failure before it.
      Dispatch();
      return;
    }
    // Checked on top of the refused batch: refused with it.
    std::unique_ptr<Batch> later = std::move(filling_);
    // Both batches and the copy are put away before anybody is answered: a callback may make a new
    // request, and that one has to be checked against the live tables and go into a fresh batch.
    DropPending();
    Answer(batch.get(), false, false);
    if (later) Answer(later.get(), false, false);
    Dispatch();
    return;
  }
  passwords_stored_ = true;
  // Rows and passwords can fail apart. Here the rows are in the file and will be applied, while
  // waiters marked for the passwords get a refusal. A batch without passwords refuses nobody, even
  // if the writer could not yet write the ones it owes from the start.
  if (batch->passwords && !outcome.passwords_failure.empty()) {
    log_->Write(("Passwords not stored: " + outcome.passwords_failure).c_str());
    passwords_stored_ = false;
    // The passwords checked on top of these are refused with them.
    pending_passwords_.reset();
    if (filling_) {
      // Waiters of row changes in the next batch stay as they are, since their rows do not rest on
      // the failed passwords. Those marked for passwords are wrapped to hear false whatever
      // becomes of the batch.
      for (Waiter& waiter : filling_->waiters) {
        if (!waiter.password) continue;
        waiter.run = [run = std::move(waiter.run)](bool) { run(false); };
      }
      filling_->passwords.reset();
    }
  }
  // Put back while its changes are applied: a set writing_ keeps Dispatch from sending the next
  // batch and makes new requests wait their turn.
  writing_ = std::move(batch);
  applied_ = 0;
  ApplyStored();
}

// Applies stored changes until kApplySliceMs has passed, then goes on in a new task, so that a
// large batch does not block the loop. At least one change is made per slice, and applied_
// remembers the place. Between slices the live tables hold only a part of the batch.
void ConfigurationDatabase::ApplyStored() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const base::Ticks start = base::Ticks::Now();
  const std::vector<Change>& changes = writing_->changes;
  while (applied_ < changes.size()) {
    Apply(changes[applied_++]);
    // After the last change there is nothing to post; the batch is finished in this same slice,
    // however long it took.
    if (applied_ < changes.size() &&
        base::Ticks::Now().DeltaMilliseconds(start) >= kApplySliceMs) {
      base::IoMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(),
                                               [this] { ApplyStored(); });
      return;
    }
  }
  // The new passwords are taken over before the answers go out, so a callback already meets the
  // new tables and passwords. Dispatch comes last, when writing_ is free again.
  std::unique_ptr<Batch> batch = std::move(writing_);
  if (batch->passwords && passwords_stored_) passwords_.Adopt(std::move(*batch->passwords));
  Answer(batch.get(), true, passwords_stored_);
  Dispatch();
}

void ConfigurationDatabase::Apply(const Change& change) {
  using Action = ConfigurationLoader::Change::Action;
  const ConfigurationLoader::Change& row = change.row;
  // The file already holds the change, so an error is logged and the rest of the batch still goes
  // in. An insert uses the whole record, an update the single values kept by Queue.
  try {
    switch (row.action) {
      case Action::kInsert:
        schema().GetTable(row.kind).InsertRow(row.record.data());
        break;
      case Action::kUpdate:
        ApplyRowUpdate(row.kind, row.id, change.values);
        break;
      case Action::kDelete:
        ApplyRowDelete(row.kind, row.id);
        break;
    }
  } catch (base::StatusCode code) {
    // The pending copy took it: the tables, which differ from it only by
    // the changes before, cannot refuse it.
    log_->Write(("A stored change of " + FormatObjectPath(row.kind, row.id, false) +
                 " cannot be put in the tables: " + base::StatusTextA(code))
                    .c_str());
  } catch (const std::exception& e) {
    log_->Write(("A stored change of " + FormatObjectPath(row.kind, row.id, false) +
                 " cannot be put in the tables: " + e.what())
                    .c_str());
  }
}

// With the rows stored but the passwords not, the waiter of an insert hears true and the waiter of
// a password change false.
void ConfigurationDatabase::Answer(Batch* batch, bool stored, bool passwords_stored) {
  for (Waiter& waiter : batch->waiters) waiter.run(stored && (passwords_stored || !waiter.password));
}

// Brings the configuration into memory and prepares the writer. The passwords come first, because
// inserting users during the start looks into them, and the warnings come last, when users and
// passwords are final.
void ConfigurationDatabase::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  struct stat info;
  // Looked at before the passwords are set up, to know how the start found the file. Other errors,
  // such as a directory that may not be searched, do not count as missing.
  const bool passwords_missing = stat(passwords_.path().c_str(), &info) != 0 && errno == ENOENT;
  bool initial_password_empty;
  {
    // The password itself lives only in this block; later steps need to know just whether it was
    // empty.
    const std::string initial_password = ReadInitialPassword();
    initial_password_empty = initial_password.empty();
    passwords_.Initialize(initial_password, log_);
  }

  auto loader = std::make_unique<ConfigurationLoader>(&schema());
  loader->OpenFile(directory_, log_);
  loader->LoadTables([&](const model::ConfigTable& table) {
    log_->Write(base::StringPrintf("Cannot load the rows of %s from %s", table.type().name(),
                                   loader->path().c_str())
                    .c_str());
  });

  if (loader->new_file()) {
    // Made in memory, then written whole to a file of its own, which takes
    // the configuration's name only once it is: after a failure or a kill
    // there is no configuration, and it is made anew at the next start.
    try {
      CreateDefault();
      // The change returned can be ignored here, as the whole of the tables is written to the new
      // file next.
      EnsureRootUser();
      loader->WriteNewFile();
    } catch (...) {
      loader->DiscardNewFile();
      throw;
    }
  } else {
    if (schema().GetTable(model::TABLE_USER).row_count() == 0) {
      // Nobody could log in but a root made up now: not a configuration to
      // run with.
      throw std::runtime_error(loader->path() + " has no users (its USER table is empty)" +
                               kStartAfreshHint);
    }
    // For an existing file the change to root is in memory only, so the loader is made to owe it
    // to a later write.
    if (std::optional<ConfigurationLoader::Change> root = EnsureRootUser())
      loader->Owe(std::move(*root));
  }
  const bool new_file = loader->new_file();
  // A start leaves a passwords file behind, so that one missing later was
  // there and is gone.
  std::optional<std::vector<uint8_t>> owed_passwords;
  // Set when a user made during the start had an old entry under its id. The cleaned entries count
  // in memory at once, while the file gets them from the writer.
  if (start_passwords_) {
    owed_passwords = PasswordStorage::Encode(*start_passwords_);
    passwords_.Adopt(std::move(*start_passwords_));
    // An optional that was moved from still holds a value, and InsertRecord would go on using it.
    start_passwords_.reset();
  } else if (passwords_missing) {
    owed_passwords = PasswordStorage::Encode(passwords_.entries());
  }
  writer_ = std::make_unique<ConfigWriter>(
      std::move(loader), passwords_.path(), std::move(owed_passwords),
      [self = weak_factory_.GetWeakPtr()](const std::string& line) {
        if (self) self->log_->Write(line.c_str());
      });
  WarnAboutEmptyPasswords();
  if (passwords_missing && !new_file) WarnAboutMissingPasswordFile(initial_password_empty);
  OnLoaded();
  // While writes are held, requests can be checked and gathered but are not sent until
  // StartWriting is called.
  if (!writes_held_) StartWriting();
}

// Does nothing before Open has made the writer, and nothing the second time.
void ConfigurationDatabase::StartWriting() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (writing_started_ || !writer_) return;
  writing_started_ = true;
  writer_->Start();
  // The file's new history, and what the start made in memory, go to the
  // file at once, when they can (else with the first change).
  if (base::IoMessageLoop::Current()) {
    // The empty batch stands for the start's own write: while it is out, requests gather in the
    // next one. Without a loop the outcome could not be delivered and writing_ would stay set, so
    // nothing is sent then.
    writing_ = std::make_unique<Batch>();
    writer_->Write({}, [self = weak_factory_.GetWeakPtr()](const ConfigWriter::Outcome& outcome) {
      if (self) self->OnWritten(outcome);
    });
  }
}
// Used for rows made during the start. A new user must not get a password left under its id, so
// the entry is erased in a copy of the entries, made when first needed; Open takes that copy over
// later. The id is read from the table's first field.
const void* ConfigurationDatabase::InsertRecord(model::ConfigTable& table, const void* record) {
  if (table.kind() == model::TABLE_USER) {
    int32_t id;
    std::memcpy(&id, static_cast<const uint8_t*>(record) + table.fields()[0].offset, sizeof id);
    if (passwords_.HasEntry(id) || start_passwords_) {
      if (!start_passwords_) start_passwords_ = passwords_.entries();
      PasswordStorage::ErasePasswordIn(&*start_passwords_, id);
    }
  }
  return table.InsertRow(record);
}

// Sees to it that root exists with both rights. Gives back the change it made in the tables, with
// the whole record, or nothing when root was fine already.
std::optional<ConfigurationLoader::Change> ConfigurationDatabase::EnsureRootUser() {
  using Action = ConfigurationLoader::Change::Action;
  model::ConfigTable& users = schema().GetTable(model::TABLE_USER);
  const model::UserRecord* root = FindUserByName(kRootName);
  int32_t id;
  Action action;
  if (!root) {
    model::UserRecord record{};
    record.id = users.NextFreeId();
    record.name.Set(kRootName);
    record.rights = kRightConfigure | kRightControl;
    InsertRecord(users, &record);
    id = record.id;
    action = Action::kInsert;
  } else {
    const int32_t all = kRightConfigure | kRightControl;
    if ((root->rights & all) == all) return std::nullopt;
    model::FieldValueList values(users.type());
    // Missing rights are added and the others kept: a root with only kRightControl ends up with
    // both, and any further bits stay.
    values.SetValue(model::FIELD_RIGHTS, static_cast<int32_t>(root->rights | all));
    id = root->id;
    users.UpdateRow(id, values.values());
    action = Action::kUpdate;
  }
  // Read again after the insert or update, so that the record returned is the one the table now
  // holds.
  const auto* row = static_cast<const uint8_t*>(users.FindRow(id));
  return ConfigurationLoader::Change{action, model::TABLE_USER, id,
                                     std::vector<uint8_t>(row, row + users.record_size())};
}

void ConfigurationDatabase::WarnAboutEmptyPasswords() {
  schema().GetTable(model::TABLE_USER).ForEachRow([&](int32_t id, const void* row) {
    const model::UserRecord* user = model::AsRecord<model::UserRecord>(row);
    // An empty password is reported only for users who have some right.
    if (user->rights == 0) return;
    // A digest per user with an entry: a long step with many users.
    base::ThrowIfStopRequested();
    if (!passwords_.HasEmptyPassword(id)) return;
    log_->Write(base::StringPrintf("Warning: user \"%s\" (id %d) has rights and an empty password",
                                   user->name.Get().c_str(), id)
                    .c_str());
  });
}

// Tells what the missing file means for the users: with an initial password set, one general line;
// without one, a list of the users who have no entry and so are open with an empty password.
void ConfigurationDatabase::WarnAboutMissingPasswordFile(bool initial_password_empty) {
  if (!initial_password_empty) {
    log_->Write(("Warning: " + passwords_.path() +
                 " is missing: every user without a stored password has the initial password")
                    .c_str());
    return;
  }
  std::string users;
  schema().GetTable(model::TABLE_USER).ForEachRow([&](int32_t id, const void* row) {
    if (passwords_.HasEntry(id)) return;
    if (!users.empty()) users += ", ";
    users += AuditText(model::AsRecord<model::UserRecord>(row)->name.Get()) +
             base::StringPrintf(" (id %d)", id);
  });
  log_->Write(("Warning: " + passwords_.path() +
               " is missing; these users now have an empty password: " + users)
                  .c_str());
}

// Gives 0 when the values may be stored. The tables passed in are the pending copy, so a parent
// inserted by an earlier request is found although it is not stored yet.
StatusCode ConfigurationDatabase::CheckValues(const model::ConfigStore& tables,
                                              model::TableKind kind, int32_t id,
                                              std::span<const base::FieldValue> values,
                                              bool update) const {
  const model::ConfigTable* table = tables.schema().FindTable(kind);
  if (!table) return 0;  // the request fails for the table itself
  const std::span<const model::FieldDescriptor> fields = table->fields();
  const int id_index = table->type().FieldIndex(model::FIELD_ID);
  for (const base::FieldValue& value : values) {
    // Indexes and sizes that do not fit are the table's to refuse.
    if (value.field_index >= fields.size()) continue;
    // A row keeps its id for life, since other rows and the password entries refer to it by that
    // number.
    if (update && value.field_index == id_index) return base::kResultInvalidArg;
    // A text ends at its first zero byte: one inside would cut it short.
    if (fields[value.field_index].kind == model::FieldKind::kString && value.data &&
        std::memchr(value.data, 0, value.length))
      return base::kResultInvalidArg;
  }
  const model::TableKind parent_kind = model::ParentTypeOf(kind);
  const std::optional<int32_t> parent = ParentValue(table->type(), values);
  // PARENT 0 stands for no parent and is not looked up; another number must name a row of the
  // parent's kind.
  if (parent && *parent != 0 && parent_kind != model::TABLE_NONE) {
    const model::ConfigTable* parents = tables.schema().FindTable(parent_kind);
    if (!parents || !parents->FindRow(*parent)) return base::kResultInvalidArg;
  }
  // A tag whose channel texts lead back to itself would hand every value
  // round for ever.
  if (std::optional<model::TagLinkTexts> edit =
          model::EditedLinkTexts(tables, kind, id, values, /*insert=*/!update)) {
    // The edit is followed as if it had been made, before the pending copy is touched, so a
    // refusal leaves nothing to undo. The log names the tags of the cycle, as the caller gets only
    // a code.
    const std::vector<model::RowRef> cycle = model::CycleThroughEdit(tables, *edit);
    if (!cycle.empty()) {
      log_->Write(("Channel texts of " + tables.FormatObjectPath(kind, id, false) +
                   " refused: they would close a cycle of tags " +
                   model::FormatTagList(tables, cycle))
                      .c_str());
      return base::kResultInvalidArg;
    }
  }
  return 0;
}

// A user no longer in the live tables is logged with an empty name and the id.
std::string ConfigurationDatabase::AuditUser(int32_t user_id) const {
  const model::UserRecord* user = FindUser(user_id);
  return AuditLog::User(user ? user->name.Get() : std::string(), user_id);
}

void ConfigurationDatabase::AuditEdit(const RequestCaller& caller, const char* action,
                                      uint8_t kind, int32_t row_id, StatusCode result) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  audit_.Edit(AuditUser(caller.user_id), action, kind, row_id, result);
}

// Turns what the work throws into a result, so that each request gets an answer. A status code
// thrown is passed on as it is; another standard exception is logged under the request's name and
// becomes kResultFail.
template <class Work>
StatusCode ConfigurationDatabase::Attempt(const char* request, Work&& work) {
  try {
    return work();
  } catch (StatusCode code) {
    return code;
  } catch (const std::exception& e) {
    log_->Write((std::string(request) + " failed: " + e.what()).c_str());
    return base::kResultFail;
  }
}

int32_t ConfigurationDatabase::InsertRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                                          std::span<const base::FieldValue> values,
                                          InsertCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The overloads without a caller are audited under a default RequestCaller; otherwise they take
  // the same path.
  return InsertRows(waiter, RequestCaller{}, kind, values, std::move(callback));
}

int32_t ConfigurationDatabase::UpdateRow(model::SubscriptionTarget* waiter, model::TableKind kind,
                                         int32_t id, std::span<const base::FieldValue> values,
                                         ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return UpdateRow(waiter, RequestCaller{}, kind, id, values, std::move(callback));
}

int32_t ConfigurationDatabase::DeleteRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                                          int32_t id, bool list_dependents,
                                          DeleteCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return DeleteRows(waiter, RequestCaller{}, kind, id, list_dependents, std::move(callback));
}

int32_t ConfigurationDatabase::InsertRows(model::SubscriptionTarget* waiter,
                                          const RequestCaller& caller, model::TableKind kind,
                                          std::span<const base::FieldValue> values,
                                          InsertCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t subscription_id;
  auto completion = model::CallbackSubscription<StatusCode, int32_t>::Subscribe(
      this, waiter, std::move(callback), &subscription_id);
  // Set only once everything in the lambda has succeeded, so a refused insert reports id 0.
  int32_t new_id = 0;
  const StatusCode result = Attempt("Insert", [&] {
    Pending& tables = pending();
    model::ConfigTable& table = tables.schema().GetTable(kind);
    // Taken from the pending copy, which also knows the ids of inserts still waiting to be stored.
    const int32_t id = table.NextFreeId();
    // A parent that must exist: the new row cannot be its own ancestor.
    if (StatusCode refused = CheckValues(tables, kind, id, values, /*update=*/false))
      return refused;
    table.InsertFromValues(id, values);
    // A new user never inherits a password left behind under its id.
    if (kind == model::TABLE_USER && PasswordStorage::ErasePasswordIn(&pending_passwords(), id))
      Filling().passwords = pending_passwords();
    Queue(ConfigurationLoader::Change::Action::kInsert, kind, id);
    new_id = id;
    return StatusCode{0};
  });
  // Comes after Queue, so the waiter is in the batch that carries its row. The id is passed on
  // only when the file has taken the row.
  Settle(result, [this, caller, kind, new_id, completion](StatusCode outcome) {
    AuditEdit(caller, "insert", kind, outcome == 0 ? new_id : 0, outcome);
    completion->Complete(outcome, outcome == 0 ? new_id : 0);
  });
  return subscription_id;
}

int32_t ConfigurationDatabase::UpdateRow(model::SubscriptionTarget* waiter,
                                         const RequestCaller& caller, model::TableKind kind,
                                         int32_t id, std::span<const base::FieldValue> values,
                                         ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t subscription_id;
  auto completion = model::CallbackSubscription<StatusCode>::Subscribe(this, waiter, std::move(callback),
                                                                &subscription_id);
  const StatusCode result = Attempt("Update", [&] {
    Pending& tables = pending();
    const model::ConfigTable* table = tables.schema().FindTable(kind);
    // A missing row is refused here. An unknown table goes on to ApplyRowUpdate, which has to
    // refuse it.
    if (table && !table->FindRow(id)) return base::kResultFail;
    if (StatusCode refused = CheckValues(tables, kind, id, values, /*update=*/true))
      return refused;
    // Changed in the copy first, because Queue reads the finished record from there.
    tables.ApplyRowUpdate(kind, id, values);
    Queue(ConfigurationLoader::Change::Action::kUpdate, kind, id, values);
    return StatusCode{0};
  });
  Settle(result, [this, caller, kind, id, completion](StatusCode outcome) {
    AuditEdit(caller, "update", kind, id, outcome);
    completion->Complete(outcome);
  });
  return subscription_id;
}

int32_t ConfigurationDatabase::DeleteRows(model::SubscriptionTarget* waiter,
                                          const RequestCaller& caller, model::TableKind kind,
                                          int32_t id, bool list_dependents,
                                          DeleteCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t subscription_id;
  auto completion = model::CallbackSubscription<StatusCode, std::set<model::RowRef>>::Subscribe(
      this, waiter, std::move(callback), &subscription_id);
  std::set<model::RowRef> dependents;
  const StatusCode result = Attempt("Delete", [&] {
    Pending& tables = pending();
    model::ConfigTable* table = tables.schema().FindTable(kind);
    if (!table || !table->FindRow(id)) return base::kResultFail;
    // Searched in the pending copy: a dependent inserted but not yet stored blocks the delete, and
    // one whose delete is still waiting does not.
    tables.CollectDependents(*table, id, &dependents);
    if (!dependents.empty()) return base::STATUS_HAS_DEPENDENTS;
    tables.ApplyRowDelete(kind, id);
    // A user's password goes with the row.
    if (kind == model::TABLE_USER && PasswordStorage::ErasePasswordIn(&pending_passwords(), id))
      Filling().passwords = pending_passwords();
    Queue(ConfigurationLoader::Change::Action::kDelete, kind, id);
    return StatusCode{0};
  });
  // The list is handed out only to a caller who asked for it and whose delete was refused.
  if (!list_dependents || result == 0) dependents.clear();
  Settle(result, [this, caller, kind, id, result, completion,
                  dependents = std::move(dependents)](StatusCode outcome) mutable {
    AuditEdit(caller, "delete", kind, id, outcome);
    // A differing outcome means that the file refused the changes the check rested on, so the
    // dependents found may not exist.
    if (outcome != result) dependents.clear();
    completion->Complete(outcome, std::move(dependents));
  });
  return subscription_id;
}

// Checks the rights at once, then queues the change behind earlier ones for the same user. The
// answer comes after the old password has been compared and the new one written.
int32_t ConfigurationDatabase::SetPassword(model::SubscriptionTarget* waiter,
                                           const RequestCaller& caller, int32_t user_id,
                                           std::string_view old_password,
                                           std::string_view new_password, ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t subscription_id;
  auto completion = model::CallbackSubscription<StatusCode>::Subscribe(this, waiter, std::move(callback),
                                                                &subscription_id);
  // The passwords come in as views that need not outlive this call, while the check runs later, so
  // the change holds copies of its own.
  PasswordChange change{caller, PasswordCopy(old_password), PasswordCopy(new_password),
                        [completion](StatusCode result) { completion->Complete(result); }};
  const StatusCode allowed = Attempt("Set password", [&] {
    // Users may change their own password; for another user's the caller needs kRightConfigure. An
    // unknown user gives the same code as missing rights.
    const bool may = caller.user_id == user_id || (caller.rights & kRightConfigure) != 0;
    return may && pending().FindUser(user_id) ? StatusCode{0} : base::kResultAccessDenied;
  });
  if (allowed != 0) {
    AnswerPassword(change, user_id, allowed);
    return subscription_id;
  }
  change.id = ++last_password_change_;
  password_changes_[user_id].push_back(std::move(change));
  StartPasswordChecks(user_id);
  return subscription_id;
}

// Gives a copy, to be compared later with the entry of that time; nullopt stands for a user
// without an entry and compares as such.
std::optional<PasswordStorage::Stored> ConfigurationDatabase::PendingEntry(int32_t user_id) {
  const PasswordStorage::Entries& entries = pending_passwords();
  auto it = entries.find(user_id);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

// Starts checks from the front of the user's queue until kPasswordChecksPerUser are under way. A
// change that is checked but still waits behind an unfinished one does not count. The queue must
// exist.
void ConfigurationDatabase::StartPasswordChecks(int32_t user_id) {
  std::deque<PasswordChange>& queue = password_changes_.at(user_id);
  size_t under_way = 0;
  for (PasswordChange& change : queue) {
    if (under_way == kPasswordChecksPerUser) break;
    if (change.started && !change.checked) {
      ++under_way;
      continue;
    }
    if (change.started) continue;
    change.started = true;
    // Remembered so that FinishPasswordChanges can tell whether the entry has changed since the
    // check began.
    change.checked_entry = PendingEntry(user_id);
    ++under_way;
    const PasswordCheck check = passwords_.PrepareCheckIn(pending_passwords(), user_id);
    base::IoMessageLoop* main = base::IoMessageLoop::Current();
    // May run on another thread, so it carries all it needs by value and leaves this object alone.
    // The weak pointer is tested only in the task posted back to this loop.
    auto work = [check, old_password = change.old_password,
                 new_password = change.new_password, main, alive = weak_factory_.GetWeakPtr(),
                 user_id, id = change.id] {
      const bool matches = check.Matches(*old_password);
      std::optional<PasswordStorage::Stored> stored;
      try {
        // The digest of the new password is made only when the old one matched.
        if (matches) stored = PasswordStorage::MakeStored(*new_password);
      } catch (const std::exception&) {
        // No salt: the change fails, told on "Main".
      }
      main->PostTask([alive, user_id, id, matches, stored] {
        if (alive) alive->OnPasswordChecked(user_id, id, matches, stored);
      });
    };
    // Without checks_ the digest is computed here, but its result still comes through the loop, so
    // the queue is not altered while this goes through it.
    if (checks_)
      checks_->PostCheck(change.caller.address, std::move(work));
    else
      work();
  }
}

void ConfigurationDatabase::OnPasswordChecked(int32_t user_id, uint64_t change_id, bool matches,
                                              std::optional<PasswordStorage::Stored> stored) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto queue = password_changes_.find(user_id);
  if (queue == password_changes_.end()) return;
  for (PasswordChange& change : queue->second) {
    // Checks started before a restart carry ids that no longer occur in the queue, so their
    // results are dropped.
    if (change.id != change_id) continue;
    change.checked = true;
    change.matches = matches;
    change.stored = stored;
    break;
  }
  FinishPasswordChanges(user_id);
}

// Finishes changes strictly in the order they were asked for, stopping at the first one unchecked:
// if the second check ends first, it waits for the first.
void ConfigurationDatabase::FinishPasswordChanges(int32_t user_id) {
  auto queue = password_changes_.find(user_id);
  while (!queue->second.empty() && queue->second.front().checked) {
    // Take two queued changes, A to B and then B to C, both checked while the entry was A. The
    // second does not match, but once the first is made the entry is B and differs from
    // checked_entry, so the second is checked again and now matches.
    if (queue->second.front().checked_entry != PendingEntry(user_id)) {
      // Checked on an entry the changes before it replaced (or that the
      // file refused meanwhile): again, on what is pending now.
      for (PasswordChange& change : queue->second) {
        change.started = change.checked = false;
        change.id = ++last_password_change_;  // what the old checks find is dropped
      }
      break;
    }
    PasswordChange change = std::move(queue->second.front());
    queue->second.pop_front();
    const std::string& address = change.caller.address;
    if (!change.matches) {
      auto answer = [alive = weak_factory_.GetWeakPtr(), change, user_id] {
        if (alive) alive->AnswerPassword(change, user_id, base::STATUS_BAD_USER_OR_PASSWORD);
      };
      if (checks_)
        checks_->AnswerFailure(address, std::move(answer));
      else
        answer();
      // A wrong password leaves the entry as it was, so the checks of the changes behind it still
      // hold.
      continue;
    }
    if (checks_) checks_->Succeeded(address);
    const StatusCode result = Attempt("Set password", [&] {
      if (!pending().FindUser(user_id)) return base::kResultAccessDenied;  // deleted meanwhile
      // Caught by Attempt, which logs it and answers kResultFail.
      if (!change.stored) throw std::runtime_error("no random salt");
      PasswordStorage::Entries& entries = pending_passwords();
      try {
        PasswordStorage::SetStoredIn(&entries, user_id, *change.stored);
      } catch (StatusCode code) {
        log_->Write(base::StringPrintf("Cannot store the password of user %d: %s", user_id,
                                       base::StatusTextA(code).c_str())
                        .c_str());
        // Passed on so that Attempt gives the caller this very code.
        throw;
      }
      // The full set replaces what an earlier change put into the batch, and contains it, since
      // both were made in the same pending entries.
      Filling().passwords = entries;
      return StatusCode{0};
    });
    AnswerPassword(change, user_id, result);
  }
  // An empty queue is removed, so the map holds only users with changes waiting. Otherwise the
  // free places are filled, which also restarts the checks reset above.
  if (queue->second.empty())
    password_changes_.erase(queue);
  else
    StartPasswordChecks(user_id);
}

// The password flag makes success depend on the passwords file too. The audit line is written with
// the final outcome, just before the caller hears it.
void ConfigurationDatabase::AnswerPassword(const PasswordChange& change, int32_t user_id,
                                           StatusCode result) {
  Settle(
      result,
      [this, caller = change.caller, user_id, complete = change.complete](StatusCode outcome) {
        audit_.PasswordChange(AuditUser(caller.user_id), AuditUser(user_id), outcome);
        complete(outcome);
      },
      /*password=*/true);
}

int32_t ConfigurationDatabase::SetPassword(model::SubscriptionTarget* waiter, int32_t,
                                           std::string_view, std::string_view,
                                           ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t subscription_id;
  auto completion = model::CallbackSubscription<StatusCode>::Subscribe(this, waiter, std::move(callback),
                                                                &subscription_id);
  // Without a caller there are no rights to check, so the request is refused at once. It rests on
  // no pending change and need not wait for a batch.
  completion->Complete(base::kResultAccessDenied);
  return subscription_id;
}

}  // namespace server
