/*
 * Builds the category trees over the configuration tables and answers the lookups between object
 * texts, row references and display names. Loading ends in OnLoaded, which replaces the trees
 * before it tells the observers. Name and alias lookups go through a case-folded key into a
 * table's text index, while tree lookups first pick the tree that lists the kind. Updates are
 * checked for parent loops before they reach the table. The tables and trees are shared state
 * without a lock, so the methods check that they run on the owning sequence.
 */
#include "common/model/config_store.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/text.h"

namespace model {
namespace {

// The leading decimal digits of a text as a number; nothing when there are
// none or they overflow.
std::optional<uint64_t> LeadingNumber(std::string_view text) {
  uint64_t value = 0;
  // An unsigned from_chars takes no sign and stops at the first other character: "12ab" gives 12,
  // "-1" gives nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Relies on the id being the first field of the record type.
int32_t RowId(const RecordType& type, const void* row) {
  return GetInt32Field(type.fields[0], row);
}

}  // namespace

// Leaves loaded_ false and tells no observer, so trees that exist do not mean that the
// configuration is loaded; trees_built_ is already 1 afterwards.
ConfigStore::ConfigStore() { BuildTrees(); }

ConfigStore::~ConfigStore() = default;

void ConfigStore::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void ConfigStore::OnLoaded() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The order matters: an observer called below must find the new trees in place and loaded()
  // true.
  BuildTrees();
  loaded_ = true;
  loaded_observers_.ForEach([](ModelLoadedObserver* observer) { observer->OnModelLoaded(); });
}

// Destroys the trees it replaces, so ObjectTree and ObjectTreeNode pointers taken before the call
// must not be used after it. Whoever keeps such pointers can compare trees_built() to notice the
// change.
void ConfigStore::BuildTrees() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::span<const CategoryTree> categories = CategoryTrees();
  // Slot i of trees_ is paired with entry i here, so the list needs at least kCategoryTreeCount
  // entries, and its order decides which tree FindTree meets first.
  for (size_t i = 0; i < trees_.size(); ++i) {
    trees_[i].reset();  // the old tree stops observing before the new one starts
    trees_[i] = std::make_unique<ObjectTree>(&schema_, categories[i]);
    trees_[i]->Build();
  }
  ++trees_built_;
}

void ConfigStore::AddModelLoadedObserver(ModelLoadedObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  loaded_observers_.AddObserver(observer);
}

void ConfigStore::RemoveModelLoadedObserver(ModelLoadedObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  loaded_observers_.RemoveObserver(observer);
}

ObjectTree* ConfigStore::FindTree(uint8_t type) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A slot is empty while BuildTrees is replacing its tree, hence the null check.
  for (const std::unique_ptr<ObjectTree>& tree : trees_)
    if (tree && tree->HasType(type)) return tree.get();
  return nullptr;
}

std::string ConfigStore::GetTypeDisplayName(uint8_t type) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (const ObjectTree* tree = FindTree(type)) {
    for (const CategoryType& entry : tree->types())
      if (entry.type == type) return entry.display_name;
  }
  return std::string();
}

ObjectTreeNode* ConfigStore::FindObjectNode(uint8_t kind, int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ObjectTree* tree = FindTree(kind);
  return tree ? tree->FindNode({static_cast<TableKind>(kind), id}) : nullptr;
}

std::string ConfigStore::GetObjectTreePath(uint8_t kind, int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ObjectTreeNode* node = FindObjectNode(kind, id);
  return node ? node->GetPath() : std::string(kUnknownName);
}

ConfigTable* ConfigStore::FindTableByName(std::string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only the kind names are compared; a name that matches a kind without a table ends the search
  // with null.
  for (int kind = 1; kind <= kTableKindCount; ++kind)
    if (EqualsIgnoreCase(KindName(static_cast<uint8_t>(kind)), name))
      return schema_.FindTable(static_cast<uint8_t>(kind));
  return nullptr;
}

const UserRecord* ConfigStore::FindUser(int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // GetTable throws when there is no USER table, unlike the lookup by name, which then returns
  // null.
  return schema_.GetTable(TABLE_USER).Find<UserRecord>(id);
}

std::string ConfigStore::GetUserName(int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const UserRecord* user = FindUser(id);
  return user ? user->name.Get() : std::string();
}

const TsParamsRecord* ConfigStore::FindTsParams(const TsRecord& record) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConfigTable* params = schema_.FindTable(TABLE_TS_PARAMS);
  return params ? params->Find<TsParamsRecord>(record.params) : nullptr;
}

const UserRecord* ConfigStore::FindUserByName(std::string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return AsRecord<UserRecord>(FindByTextField(TABLE_USER, FIELD_NAME, name));
}

const void* ConfigStore::FindByAlias(uint8_t kind, std::string_view alias) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An empty text names nothing, not every row without an alias.
  if (alias.empty()) return nullptr;
  return FindByTextField(kind, FIELD_ALIAS, alias);
}

const void* ConfigStore::FindRowByName(uint8_t kind, std::string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (kind >= 32) return nullptr;
  return FindByTextField(kind, FIELD_NAME, name);
}

const void* ConfigStore::FindByTextField(uint8_t kind, uint8_t field_id,
                                         std::string_view text) const {
  // FindTable rather than GetTable, so that a kind without a table is an ordinary miss and not an
  // exception.
  const ConfigTable* table = schema_.FindTable(kind);
  if (!table) return nullptr;
  // Through the table's index of the stored texts' keys; a text that no
  // stored one can equal finds nothing.
  const std::optional<std::string> key = base::CaseKeyUtf8(text);
  return key ? table->FindRowByTextKey(field_id, *key) : nullptr;
}

std::string ConfigStore::GetServerParam(std::string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ServerParamRecord* row =
      AsRecord<ServerParamRecord>(FindByTextField(TABLE_SERVER_PARAMS, FIELD_NAME, name));
  return row ? row->value.Get() : std::string();
}

void ConfigStore::ApplyRowUpdate(uint8_t kind, int32_t id,
                                 std::span<const base::FieldValue> values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ConfigTable& table = schema_.GetTable(kind);
  // The checks here and below come before UpdateRow, so a row that is missing or would end up
  // below itself is refused with the table untouched.
  if (!table.FindRow(id)) throw base::kResultFail;
  // The last PARENT value is the one that stays; one that does not fit its
  // field is refused by UpdateRow.
  const int parent_index = table.type().FieldIndex(FIELD_PARENT);
  const base::FieldValue* parent = nullptr;
  for (const base::FieldValue& value : values)
    if (parent_index >= 0 && value.field_index == parent_index && value.length == 4 && value.data)
      parent = &value;
  // Without a PARENT value the row stays where it is, and no walk is needed.
  if (parent) {
    int32_t parent_id;
    // Copied bytewise because the value is a plain byte buffer with no promise of alignment for an
    // int32_t.
    std::memcpy(&parent_id, parent->data, sizeof parent_id);
    if (MakesCycle(kind, id, parent_id)) throw base::kResultInvalidArg;
  }
  table.UpdateRow(id, values);
}

void ConfigStore::ApplyRowDelete(uint8_t kind, int32_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Looks for no dependents itself; a caller that wants them listed uses CollectDependents.
  schema_.GetTable(kind).DeleteRow(id);
}

// With group 5 above group 3, asking to put 5 below 3 starts at 3, steps to its parent 5, meets
// the row itself and returns true. Putting a group below itself is found at the first step.
bool ConfigStore::MakesCycle(uint8_t kind, int32_t id, int32_t parent_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Walks up from the new parent; each row is visited once, so a loop that
  // is already there (loaded from a file) ends the walk too.
  std::set<RowRef> visited;
  // The parent may belong to another kind than the row, so the walk carries kind and id together;
  // equal ids in different tables are different rows.
  RowRef up{ParentTypeOf(kind), parent_id};
  while (up.kind != TABLE_NONE && up.id != 0) {
    if (up.kind == kind && up.id == id) return true;
    if (!visited.insert(up).second) return false;
    const ConfigTable* table = schema_.FindTable(up.kind);
    const void* row = table ? table->FindRow(up.id) : nullptr;
    // A missing ancestor ends the chain, so it counts as no cycle.
    if (!row) return false;
    const FieldDescriptor* field = table->type().FindField(FIELD_PARENT);
    // A kind without a PARENT field gets id 0, which ends the loop as a top-level row does.
    up = {ParentTypeOf(up.kind), field ? GetInt32Field(*field, row) : 0};
  }
  return false;
}

// Adds to the set without clearing it, and leaves out the row itself. A row without a tree node
// still gets the IEC_TRANSMIT search further down.
void ConfigStore::CollectDependents(const ConfigTable& table, int32_t id,
                                    std::set<RowRef>* dependents) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const TableKind kind = table.kind();
  if (ObjectTree* tree = FindTree(kind)) {
    if (ObjectTreeNode* node = tree->FindNode({kind, id})) {
      // An explicit stack instead of recursion, so a deep tree does not use up the call stack. The
      // visiting order does not matter, since the result is a sorted set.
      std::vector<ObjectTreeNode*> pending;
      for (ObjectTreeNode* child = node->first_child(); child; child = child->next_sibling())
        pending.push_back(child);
      while (!pending.empty()) {
        ObjectTreeNode* next = pending.back();
        pending.pop_back();
        dependents->insert(next->ref());
        for (ObjectTreeNode* child = next->first_child(); child; child = child->next_sibling())
          pending.push_back(child);
      }
    }
  }
  if (kind != TABLE_TS && kind != TABLE_TIT) return;
  if (const ConfigTable* transmit = schema_.FindTable(TABLE_IEC_TRANSMIT)) {
    transmit->ForEachRow([&](int32_t row_id, const void* row) {
      const IecTransmitRecord* record = AsRecord<IecTransmitRecord>(row);
      // Both parts must match, because a TS and a TIT row may have the same id. Only the row
      // passed in is compared, not the rows found below it.
      if (record->item_tid == kind && record->item_rid == id)
        dependents->insert({TABLE_IEC_TRANSMIT, row_id});
    });
  }
}

// A point decides how the text is read: without one it is an alias, with one it is a kind and an
// id. "TIT.12" finds the kind by name and gives {TIT, 12} without checking that row 12 exists.
RowRef ConfigStore::ParseObjectPath(std::string_view text) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (text.empty()) return {};
  const size_t point = text.find('.');
  if (point == std::string_view::npos) {
    // FindByAlias in every kind, the text's key made once.
    const std::optional<std::string> key = base::CaseKeyUtf8(text);
    if (!key) return {};
    // When several kinds hold the same alias, the lowest kind number wins.
    for (int kind = 1; kind <= kTableKindCount; ++kind) {
      const TableKind k = static_cast<TableKind>(kind);
      const ConfigTable* table = schema_.FindTable(k);
      if (const void* row = table ? table->FindRowByTextKey(FIELD_ALIAS, *key) : nullptr)
        return {k, RowId(table->type(), row)};
    }
    return {};
  }

  const std::string_view kind_text = text.substr(0, point);
  uint8_t kind = TABLE_NONE;
  // A leading digit makes the text a number, so it is not tried as a kind name.
  if (!kind_text.empty() && base::IsAsciiDigit(kind_text[0])) {
    const std::optional<uint64_t> number = LeadingNumber(kind_text);
    // A kind is a byte: a bigger number names no kind, not one wrapped round.
    if (!number || *number > UINT8_MAX) return {};
    kind = static_cast<uint8_t>(*number);
  } else if (const ConfigTable* table = FindTableByName(kind_text)) {
    kind = table->kind();
  }
  // Checks both branches at once: a number may name no table, and an unknown name has left kind at
  // TABLE_NONE.
  if (!schema_.FindTable(kind)) return {};

  const std::string_view id_text = text.substr(point + 1);
  if (id_text.empty()) return {};
  // LeadingNumber would stop quietly at the first other character, so "12x" or a second point has
  // to be refused here.
  for (char c : id_text)
    if (!base::IsAsciiDigit(c)) return {};
  const std::optional<uint64_t> id = LeadingNumber(id_text);
  // Row ids are positive int32_t values: 2147483647 is accepted, while 2147483648 gives the null
  // reference instead of wrapping to a negative id.
  if (!id || *id == 0 || *id > uint64_t{INT32_MAX}) return {};
  return {static_cast<TableKind>(kind), static_cast<int32_t>(*id)};
}

bool ConfigStore::ParseItemAddress(std::string_view text, RowRef* ref, std::string* rest) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // "TIT.12!NAME" splits at the first "!" into the path "TIT.12" and the rest "NAME". Without a
  // "!" the position is npos, and substr then takes the whole text.
  const size_t bang = text.find('!');
  *ref = ParseObjectPath(text.substr(0, bang));
  // Cleared before the early return, so a failed call leaves no old text behind. "TIT.12" and
  // "TIT.12!" both succeed with an empty rest.
  rest->clear();
  if (ref->is_null()) return false;
  if (bang != std::string_view::npos) rest->assign(text.substr(bang + 1));
  return true;
}

std::string ConfigStore::FormatObjectPath(uint8_t kind, int32_t id, bool use_alias) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return FormatObjectPath(kind, id, kNoFieldIndex, use_alias);
}

std::string ConfigStore::FormatObjectPath(uint8_t kind, int32_t id, uint8_t field_index,
                                          bool use_alias) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConfigTable* table = schema_.FindTable(kind);
  if (!table) return std::string();
  // The alias names the object alone, whatever the field.
  if (use_alias) {
    const FieldDescriptor* field = table->type().FindField(FIELD_ALIAS);
    const void* row = table->FindRow(id);
    // A missing row, an unset alias or a kind without ALIAS falls through to the numbered path,
    // which is built from the id alone and needs no row.
    if (field && row && !GetFieldBytes(*field, row).empty()) return GetFieldText(*field, row);
  }
  // Guards the index into fields() below; kNoFieldIndex is let through because it asks for no
  // field.
  if (field_index != kNoFieldIndex && field_index >= table->fields().size()) return std::string();
  std::string path = std::string(KindName(kind)) + "." + std::to_string(id);
  if (field_index != kNoFieldIndex) path += std::string("!") + table->fields()[field_index].name;
  return path;
}

// The row must be non-null and of the given kind, because its bytes are read through that kind's
// field list. A kind without a table throws.
std::string ConfigStore::BuildObjectName(const void* row, uint8_t kind) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const RecordType& type = schema_.GetTable(kind).type();
  const FieldDescriptor* name_field = type.FindField(FIELD_NAME);
  if (!name_field) return FormatObjectPath(kind, RowId(type, row), false);
  std::string name = GetFieldText(*name_field, row);
  if (kind != TABLE_TS && kind != TABLE_TIT && kind != TABLE_GROUP) return name;

  const ConfigTable& groups = schema_.GetTable(TABLE_GROUP);
  // Each group is visited once: a loop of PARENT fields (a damaged file)
  // ends the walk like a missing group.
  std::set<int32_t> visited;
  // A group starts as visited so that meeting it again among its own ancestors ends the walk. A TS
  // or TIT id is not a group id and must stay out of the set.
  if (kind == TABLE_GROUP) visited.insert(RowId(type, row));
  // Dereferenced unchecked: the three kinds that get here must have a PARENT field.
  int32_t parent = GetInt32Field(*type.FindField(FIELD_PARENT), row);
  while (parent != 0) {
    const GroupRecord* group = groups.Find<GroupRecord>(parent);
    // If group 7 "Bay" and group 2 "Station" are each other's parent, a row "Q1" in 7 becomes
    // "Station : Bay : Q1"; then 7 comes up again and the result is "#ИМЯ? : Station : Bay : Q1".
    if (!group || !visited.insert(parent).second) {
      name = std::string(kUnknownName) + " : " + name;
      break;
    }
    name = group->name.Get() + " : " + name;
    parent = group->parent;
  }
  return name;
}

std::string ConfigStore::GetObjectName(uint8_t kind, int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ConfigTable* table = schema_.FindTable(kind);
  // Finding the row first keeps a kind without a table away from BuildObjectName, which would
  // throw for it.
  const void* row = table ? table->FindRow(id) : nullptr;
  return row ? BuildObjectName(row, kind) : std::string(kUnknownName);
}

std::string GetObjectName(const ConfigStore* store, uint8_t kind, int32_t id) {
  return store ? store->GetObjectName(kind, id) : std::string(kUnknownName);
}

}  // namespace model
