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
#include "common/model/packed_row.h"
#include "common/model/tag_links.h"
#include "common/model/pending_request_registry.h"
#include "platform/read_file.h"

namespace server {
namespace {

using base::StatusCode;

constexpr char kRootName[] = "root";

// The last 4-byte PARENT value among the values, if any.
std::optional<int32_t> ParentValue(const model::RecordType& type,
                                   std::span<const base::FieldValue> values) {
  const int index = type.FieldIndex(model::FIELD_PARENT);
  std::optional<int32_t> parent;
  for (const base::FieldValue& value : values) {
    if (index < 0 || value.field_index != index || value.length != 4 || !value.data) continue;
    int32_t id;
    std::memcpy(&id, value.data, sizeof id);
    parent = id;
  }
  return parent;
}

}  // namespace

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
  std::string line = bytes.substr(0, bytes.find('\n'));
  base::SecureWipe(&bytes);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

ConfigurationDatabase::ConfigurationDatabase(std::string directory, base::LogTarget* log)
    : directory_(std::move(directory)),
      log_(log),
      passwords_(base::JoinPath(directory_, kPasswordFileName)) {}

// The loader goes first: it detaches the hooks from the tables of the base.
// A batch still open is kept.
ConfigurationDatabase::~ConfigurationDatabase() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CommitNow();
  loader_.reset();
}

void ConfigurationDatabase::WhenStored(std::function<void(bool stored)> confirm) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (abandoning_) return;
  if (loader_ && loader_->batch_open()) {
    held_.push_back(std::move(confirm));
    return;
  }
  confirm(true);
}

void ConfigurationDatabase::CommitNow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!loader_ || !loader_->batch_open()) return;
  try {
    loader_->CommitBatch();
  } catch (const std::exception& e) {
    AbandonBatch(e.what());
    return;
  }
  Confirm(true);
}

void ConfigurationDatabase::AbandonBatch(const std::string& why) {
  log_->Write(("Configuration changes not stored, and taken back: " + why).c_str());
  abandoning_ = true;
  loader_->AbandonBatch();
  abandoning_ = false;
  Confirm(false);
}

void ConfigurationDatabase::Confirm(bool stored) {
  // Taken first: a confirmation may lead to changes of a batch of its own.
  std::vector<std::function<void(bool stored)>> held;
  held.swap(held_);
  for (std::function<void(bool stored)>& confirm : held) confirm(stored);
}

void ConfigurationDatabase::StartBatch() {
  if (!loader_ || loader_->batch_open()) return;
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  if (!loop) return;
  try {
    loader_->BeginBatch();
  } catch (const std::exception& e) {
    // Each change then commits on its own.
    log_->Write((std::string("Cannot begin a batch of configuration changes: ") + e.what()).c_str());
    return;
  }
  loop->RunAtPassEnd(this);
}

void ConfigurationDatabase::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  struct stat info;
  const bool passwords_missing = stat(passwords_.path().c_str(), &info) != 0 && errno == ENOENT;
  bool initial_password_empty;
  {
    const std::string initial_password = ReadInitialPassword();
    initial_password_empty = initial_password.empty();
    passwords_.Initialize(initial_password, log_);
  }

  loader_ = std::make_unique<ConfigurationLoader>(&schema());
  loader_->OpenFile(directory_, log_);
  loader_->LoadTables([this](const model::ConfigTable& table) {
    log_->Write(base::StringPrintf("Cannot load the rows of %s from %s", table.type().name(),
                                   loader_->path().c_str())
                    .c_str());
  });

  if (loader_->new_file()) {
    // One batch in a file of its own, which takes the configuration's name
    // only once it is whole: after a failure or a kill there is no
    // configuration, and it is made anew at the next start.
    platform::ObjectStore& store = loader_->store();
    try {
      store.Begin();
      CreateDefault();
      EnsureRootUser();
      store.Commit();
      loader_->PublishNewFile();
    } catch (...) {
      try {
        if (store.in_batch()) store.Rollback();
      } catch (const std::exception&) {
        // The file goes anyway.
      }
      loader_->DiscardNewFile();
      loader_.reset();
      throw;
    }
  } else if (schema().GetTable(model::TABLE_USER).row_count() == 0) {
    // Nobody could log in but a root made up now: not a configuration to
    // run with.
    throw std::runtime_error(loader_->path() + " has no users (its USER table is empty)" +
                             kStartAfreshHint);
  }
  EnsureRootUser();
  WarnAboutEmptyPasswords();
  if (passwords_missing && !loader_->new_file())
    WarnAboutMissingPasswordFile(initial_password_empty);
  OnLoaded();
}

const void* ConfigurationDatabase::InsertRecord(model::ConfigTable& table, const void* record) {
  if (table.kind() == model::TABLE_USER) {
    int32_t id;
    std::memcpy(&id, static_cast<const uint8_t*>(record) + table.fields()[0].offset, sizeof id);
    passwords_.ErasePassword(id);
  }
  return table.InsertRow(record);
}

void ConfigurationDatabase::EnsureRootUser() {
  model::ConfigTable& users = schema().GetTable(model::TABLE_USER);
  const model::UserRecord* root = FindUserByName(kRootName);
  if (!root) {
    model::UserRecord record{};
    record.id = users.NextFreeId();
    record.name.Set(kRootName);
    record.rights = kRightConfigure | kRightControl;
    InsertRecord(users, &record);
    return;
  }
  const int32_t all = kRightConfigure | kRightControl;
  if ((root->rights & all) == all) return;
  model::FieldValueList values(users.type());
  values.SetValue(model::FIELD_RIGHTS, static_cast<int32_t>(root->rights | all));
  users.UpdateRow(root->id, values.values());
}

void ConfigurationDatabase::WarnAboutEmptyPasswords() {
  schema().GetTable(model::TABLE_USER).ForEachRow([&](int32_t id, const void* row) {
    const model::UserRecord* user = model::AsRecord<model::UserRecord>(row);
    if (user->rights == 0) return;
    // A digest per user with an entry: a long step with many users.
    base::ThrowIfStopRequested();
    if (!passwords_.HasEmptyPassword(id)) return;
    log_->Write(base::StringPrintf("Warning: user \"%s\" (id %d) has rights and an empty password",
                                   user->name.Get().c_str(), id)
                    .c_str());
  });
}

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

StatusCode ConfigurationDatabase::CheckValues(model::TableKind kind, int32_t id,
                                              std::span<const base::FieldValue> values,
                                              bool update) const {
  const model::ConfigTable* table = schema().FindTable(kind);
  if (!table) return 0;  // the request fails for the table itself
  const std::span<const model::FieldDescriptor> fields = table->fields();
  const int id_index = table->type().FieldIndex(model::FIELD_ID);
  for (const base::FieldValue& value : values) {
    // Indexes and sizes that do not fit are the table's to refuse.
    if (value.field_index >= fields.size()) continue;
    if (update && value.field_index == id_index) return base::kResultInvalidArg;
    // A text ends at its first zero byte: one inside would cut it short.
    if (fields[value.field_index].kind == model::FieldKind::kString && value.data &&
        std::memchr(value.data, 0, value.length))
      return base::kResultInvalidArg;
  }
  const model::TableKind parent_kind = model::ParentTypeOf(kind);
  const std::optional<int32_t> parent = ParentValue(table->type(), values);
  if (parent && *parent != 0 && parent_kind != model::TABLE_NONE) {
    const model::ConfigTable* parents = schema().FindTable(parent_kind);
    if (!parents || !parents->FindRow(*parent)) return base::kResultInvalidArg;
  }
  // A tag whose channel texts lead back to itself would hand every value
  // round for ever.
  if (std::optional<model::TagLinkTexts> edit =
          model::EditedLinkTexts(*this, kind, id, values, /*insert=*/!update)) {
    const std::vector<model::RowRef> cycle = model::CycleThroughEdit(*this, *edit);
    if (!cycle.empty()) {
      log_->Write(("Channel texts of " + FormatObjectPath(kind, id, false) +
                   " refused: they would close a cycle of tags " +
                   model::FormatTagList(*this, cycle))
                      .c_str());
      return base::kResultInvalidArg;
    }
  }
  return 0;
}

std::string ConfigurationDatabase::AuditUser(int32_t user_id) const {
  const model::UserRecord* user = FindUser(user_id);
  return AuditLog::User(user ? user->name.Get() : std::string(), user_id);
}

void ConfigurationDatabase::AuditEdit(const RequestCaller& caller, const char* action,
                                      uint8_t kind, int32_t row_id, StatusCode result) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  audit_.Edit(AuditUser(caller.user_id), action, kind, row_id, result);
}

template <class Work>
StatusCode ConfigurationDatabase::Attempt(const char* request, Work&& work) {
  StatusCode result;
  try {
    result = work();
  } catch (StatusCode code) {
    result = code;
  } catch (const std::exception& e) {
    log_->Write((std::string(request) + " failed: " + e.what()).c_str());
    result = base::kResultFail;
  }
  // The library ended the transaction: what the batch stored before is
  // gone from the file, and this change with it.
  if (loader_ && loader_->batch_lost()) {
    AbandonBatch(std::string(request) + " found the batch rolled back");
    if (result == 0) result = base::kResultFail;
  }
  return result;
}

int32_t ConfigurationDatabase::InsertRows(model::SubscriptionTarget* waiter, model::TableKind kind,
                                          std::span<const base::FieldValue> values,
                                          InsertCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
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
  int32_t new_id = 0;
  StartBatch();
  const StatusCode result = Attempt("Insert", [&] {
    model::ConfigTable& table = schema().GetTable(kind);
    const int32_t id = table.NextFreeId();
    // A parent that must exist: the new row cannot be its own ancestor.
    if (StatusCode refused = CheckValues(kind, id, values, /*update=*/false)) return refused;
    if (kind == model::TABLE_USER) passwords_.ErasePassword(id);
    table.InsertFromValues(id, values);
    new_id = id;
    return StatusCode{0};
  });
  WhenStored([this, caller, kind, new_id, result, completion](bool stored) {
    const StatusCode outcome = result == 0 && !stored ? base::kResultFail : result;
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
  // Stored before the tables tell anyone: the live side acts on it at once.
  CommitNow();
  const StatusCode result = Attempt("Update", [&] {
    const model::ConfigTable* table = schema().FindTable(kind);
    if (table && !table->FindRow(id)) return base::kResultFail;
    if (StatusCode refused = CheckValues(kind, id, values, /*update=*/true)) return refused;
    ApplyRowUpdate(kind, id, values);
    return StatusCode{0};
  });
  WhenStored([this, caller, kind, id, result, completion](bool stored) {
    const StatusCode outcome = result == 0 && !stored ? base::kResultFail : result;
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
  // Stored before the tables tell anyone: the row's tag goes with its value,
  // its lock and its followers.
  CommitNow();
  const StatusCode result = Attempt("Delete", [&] {
    model::ConfigTable* table = schema().FindTable(kind);
    if (!table || !table->FindRow(id)) return base::kResultFail;
    CollectDependents(*table, id, &dependents);
    if (!dependents.empty()) return base::STATUS_HAS_DEPENDENTS;
    ApplyRowDelete(kind, id);
    return StatusCode{0};
  });
  if (!list_dependents || result == 0) dependents.clear();
  WhenStored([this, caller, kind, id, result, completion,
              dependents = std::move(dependents)](bool stored) mutable {
    const StatusCode outcome = result == 0 && !stored ? base::kResultFail : result;
    // A user's password goes once the row is gone for good.
    if (outcome == 0 && kind == model::TABLE_USER) {
      try {
        passwords_.ErasePassword(id);
      } catch (StatusCode code) {
        // The entry left behind is erased before the id is given to a new
        // row.
        log_->Write(base::StringPrintf("Cannot erase the password of deleted user %d: %s", id,
                                       base::StatusTextA(code).c_str())
                        .c_str());
      }
    }
    AuditEdit(caller, "delete", kind, id, outcome);
    completion->Complete(outcome, std::move(dependents));
  });
  return subscription_id;
}

int32_t ConfigurationDatabase::SetPassword(model::SubscriptionTarget* waiter,
                                           const RequestCaller& caller, int32_t user_id,
                                           std::string_view old_password,
                                           std::string_view new_password, ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t subscription_id;
  auto completion = model::CallbackSubscription<StatusCode>::Subscribe(this, waiter, std::move(callback),
                                                                &subscription_id);
  // The file of passwords is no part of the batch: the user it names must be
  // stored first.
  CommitNow();
  const StatusCode result = Attempt("Set password", [&] {
    const bool allowed = caller.user_id == user_id || (caller.rights & kRightConfigure) != 0;
    if (!allowed || !FindUser(user_id)) return base::kResultAccessDenied;
    if (!passwords_.CheckPassword(user_id, old_password)) return base::STATUS_BAD_USER_OR_PASSWORD;
    try {
      passwords_.SetPassword(user_id, new_password);
    } catch (StatusCode code) {
      log_->Write(base::StringPrintf("Cannot store the password of user %d: %s", user_id,
                                     base::StatusTextA(code).c_str())
                      .c_str());
      throw;
    }
    return StatusCode{0};
  });
  audit_.PasswordChange(AuditUser(caller.user_id), AuditUser(user_id), result);
  completion->Complete(result);
  return subscription_id;
}

int32_t ConfigurationDatabase::SetPassword(model::SubscriptionTarget* waiter, int32_t,
                                           std::string_view, std::string_view,
                                           ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t subscription_id;
  auto completion = model::CallbackSubscription<StatusCode>::Subscribe(this, waiter, std::move(callback),
                                                                &subscription_id);
  completion->Complete(base::kResultAccessDenied);
  return subscription_id;
}

}  // namespace server
