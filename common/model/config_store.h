// The in-memory configuration of a program: the seventeen tables, the six
// category trees over them, the observers waiting for the loaded model, and
// the lookups that turn texts into row references and rows into names.
//
// The store is abstract: the configuration requests (insert, update, delete,
// password) are implemented by the server's configuration database and by
// the client's configuration proxy. Each request registers a Subscription in
// this store (a SubscriptionRegistry), through which it completes later.
//
// Each program's owner makes its store and hands it to the parts that use
// it.
//
// Failures: lookups that find nothing return null, the null RowRef, an empty
// text or "#ИМЯ?"; a missing table throws std::runtime_error("Table doesn't
// exist"); refused changes throw result codes.
//
// Thread contract: the store, its tables and trees belong to the thread that
// owns the configuration; only the registry part takes a lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/base/observer.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"
#include "common/base/status.h"
#include "common/model/config_table.h"
#include "common/model/object_tree.h"
#include "common/model/packed_row.h"
#include "common/model/row_ref.h"
#include "common/model/subscription.h"

namespace model {

// Told once the stored configuration is in the tables and the trees are
// built.
class ModelLoadedObserver {
 public:
  virtual void OnModelLoaded() = 0;

 protected:
  virtual ~ModelLoadedObserver() = default;
};

// The display name of a row whose name cannot be found.
inline constexpr char kUnknownName[] = "#ИМЯ?";

class ConfigStore : public SubscriptionRegistry {
 public:
  // Completions of the requests; the first argument is the request's
  // subscription id.
  using InsertCallback = std::function<void(int32_t, base::StatusCode, int32_t new_id)>;
  using ResultCallback = std::function<void(int32_t, base::StatusCode)>;
  using DeleteCallback =
      std::function<void(int32_t, base::StatusCode, const std::set<RowRef>& dependents)>;

  // Empty tables, trees built empty.
  ConfigStore();
  ~ConfigStore() override;

  // Fills the tables; nothing in the base.
  virtual void Open();

  // The requests. Each registers a subscription for `waiter` and returns its
  // id; the callback receives the outcome later, on the calling thread's
  // loop.
  virtual int32_t InsertRows(SubscriptionTarget* waiter, TableKind kind,
                             std::span<const base::FieldValue> values, InsertCallback callback) = 0;
  virtual int32_t UpdateRow(SubscriptionTarget* waiter, TableKind kind, int32_t id,
                            std::span<const base::FieldValue> values, ResultCallback callback) = 0;
  virtual int32_t DeleteRows(SubscriptionTarget* waiter, TableKind kind, int32_t id,
                             bool list_dependents, DeleteCallback callback) = 0;
  virtual int32_t SetPassword(SubscriptionTarget* waiter, int32_t user_id,
                              std::string_view old_password, std::string_view new_password,
                              ResultCallback callback) = 0;

  // Runs `confirm` once the changes asked for so far are stored and in the
  // tables: with true, or with false when they were refused instead. A
  // store that keeps nothing back runs it at once with true.
  virtual void WhenStored(std::function<void(bool stored)> confirm) { confirm(true); }

  ConfigSchema& schema() { return schema_; }
  const ConfigSchema& schema() const { return schema_; }

  // Rebuilds the trees, marks the store loaded and tells the model-loaded
  // observers (which may leave the list during the calls).
  void OnLoaded();
  void BuildTrees();
  bool loaded() const { return loaded_; }
  // Counts the builds of the trees: a tree built anew may sit at the address
  // of the one it replaced, so this, not the address, tells them apart.
  uint64_t trees_built() const { return trees_built_; }

  // Not owned; removed before it goes away.
  void AddModelLoadedObserver(ModelLoadedObserver* observer);
  void RemoveModelLoadedObserver(ModelLoadedObserver* observer);

  // The first tree whose type list holds the type, or null.
  ObjectTree* FindTree(uint8_t type) const;
  // The row's node in that tree, or null.
  ObjectTreeNode* FindObjectNode(uint8_t kind, int32_t id) const;
  // What the first tree listing the type calls a row of it ("Объект ТС",
  // "Направление МЭК"); empty for a type no tree lists.
  std::string GetTypeDisplayName(uint8_t type) const;
  // The node's path in its tree (GetPath); "#ИМЯ?" when there is no node.
  std::string GetObjectTreePath(uint8_t kind, int32_t id) const;
  std::span<const std::unique_ptr<ObjectTree>> trees() const { return trees_; }

  // The table whose kind name equals the text, without regard to case.
  ConfigTable* FindTableByName(std::string_view name) const;
  // The USER row of the id, or null.
  const UserRecord* FindUser(int32_t id) const;
  // The NAME of the user, or empty when there is no such row.
  std::string GetUserName(int32_t id) const;
  // The TS_PARAMS row that the TS row's PARAMS names, or null.
  const TsParamsRecord* FindTsParams(const TsRecord& record) const;
  // The USER row of that NAME, without regard to case (lowest id first), or
  // null; also null when there is no USER table.
  const UserRecord* FindUserByName(std::string_view name) const;
  // The row of the kind whose ALIAS equals the text without regard to case
  // (lowest id first); null when the kind has no table, no ALIAS or no row.
  const void* FindByAlias(uint8_t kind, std::string_view alias) const;
  // The row of the kind whose NAME equals the text without regard to case
  // (lowest id first); null when the kind is 32 or above, has no table, no
  // NAME or no such row.
  const void* FindRowByName(uint8_t kind, std::string_view name) const;
  // The VALUE of the SERVER_PARAMS row of that NAME (without regard to
  // case); empty when there is none.
  std::string GetServerParam(std::string_view name) const;

  // UpdateRow on a row: throws kResultFail when the row is missing, and
  // kResultInvalidArg when a PARENT value would put the row below itself.
  void ApplyRowUpdate(uint8_t kind, int32_t id, std::span<const base::FieldValue> values);
  // DeleteRow on a row.
  void ApplyRowDelete(uint8_t kind, int32_t id);
  // True when putting the row {kind, id} below `parent_id` would make it its
  // own ancestor.
  bool MakesCycle(uint8_t kind, int32_t id, int32_t parent_id) const;
  // Adds every row below the row's node in its tree and, for a TS or TIT
  // row, every IEC_TRANSMIT row that names it.
  void CollectDependents(const ConfigTable& table, int32_t id, std::set<RowRef>* dependents) const;

  // A row reference from its text: an alias ("no point"), or a kind (name
  // or number) and an id above 0 after a point. Null when nothing matches.
  RowRef ParseObjectPath(std::string_view text) const;
  // An object path, optionally followed by "!" and the rest (a property):
  // true when the path names a row; `rest` gets the text after the "!".
  bool ParseItemAddress(std::string_view text, RowRef* ref, std::string* rest) const;
  // The row's ALIAS when asked for and set; otherwise "<kind name>.<id>";
  // empty when the kind has no table.
  std::string FormatObjectPath(uint8_t kind, int32_t id, bool use_alias) const;
  // The same, and unless the alias is given or `field_index` is
  // kNoFieldIndex, "!" and the name of the field at that index: "TIT.12!NAME".
  // Empty for an index past the type's fields.
  std::string FormatObjectPath(uint8_t kind, int32_t id, uint8_t field_index,
                               bool use_alias) const;
  // The row's NAME; for TS, TIT and GROUP rows preceded by the names of the
  // groups above it, outermost first, each followed by " : ". A missing
  // group (or a loop of groups) puts "#ИМЯ?" : in front. A type without NAME
  // gives FormatObjectPath.
  std::string BuildObjectName(const void* row, uint8_t kind) const;
  // BuildObjectName of the row; "#ИМЯ?" when the kind has no table or the
  // row is missing.
  std::string GetObjectName(uint8_t kind, int32_t id) const;

 private:
  // The first row (lowest id) whose text field equals the text without
  // regard to case.
  const void* FindByTextField(uint8_t kind, uint8_t field_id, std::string_view text) const;

  ConfigSchema schema_;
  std::array<std::unique_ptr<ObjectTree>, kCategoryTreeCount> trees_;
  uint64_t trees_built_ = 0;
  base::ObserverList<ModelLoadedObserver> loaded_observers_;
  bool loaded_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
};

// GetObjectName of `store`; "#ИМЯ?" when it is null.
std::string GetObjectName(const ConfigStore* store, uint8_t kind, int32_t id);

}  // namespace model
