/*
 * Exercises a configuration store held in memory: rows go into its tables, and the tests read back
 * the paths, names, trees, dependents and tag links that the store derives from them. Rows enter
 * in two ways: Insert lets the trees follow at once, while loaded rows reach the trees when
 * OnLoaded runs. Later changes go through ApplyRowUpdate and ApplyRowDelete, or straight to a
 * table where the store's own check is to be bypassed. Many tests walk a list of cases, and in
 * some of them the cases share one store, so their order is part of the test.
 */
#include "common/model/config_store.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/model/packed_row.h"
#include "common/model/tag_links.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace model {
namespace {

using Log = std::vector<std::string>;

// The requests belong to the server and the client; these tests need only
// the store's own part.
class TestStore : public ConfigStore {
 public:
  // The four requests report 0 and drop their callback without running it, so a test that waited
  // for an answer here would not get one.
  int32_t InsertRows(SubscriptionTarget*, TableKind, std::span<const base::FieldValue>,
                     InsertCallback) override {
    return 0;
  }
  int32_t UpdateRow(SubscriptionTarget*, TableKind, int32_t, std::span<const base::FieldValue>,
                    ResultCallback) override {
    return 0;
  }
  int32_t DeleteRows(SubscriptionTarget*, TableKind, int32_t, bool, DeleteCallback) override {
    return 0;
  }
  int32_t SetPassword(SubscriptionTarget*, int32_t, std::string_view, std::string_view,
                      ResultCallback) override {
    return 0;
  }
};

class ConfigStoreTest : public ::testing::Test {
 protected:
  // The table is chosen by the record's own kKind, so the record type alone decides where the row
  // goes. Observers hear of the insertion, which is how a tree gains its node without OnLoaded.
  template <class Record>
  void Insert(const Record& record) {
    store_.schema().GetTable(Record::kKind).InsertRow(&record);
  }
  // As storage loads it: no observers, any order.
  template <class Record>
  void Load(const Record& record) {
    store_.schema().GetTable(Record::kKind).LoadRow(&record);
  }
  // With load set the group goes in silently, and it has no node until OnLoaded. Otherwise its
  // parent must already have a node if the group is to appear in the tree at once.
  void AddGroup(int32_t id, int32_t parent, const char* name, bool load = false) {
    GroupRecord group = MakeRecord<GroupRecord>(id);
    group.parent = parent;
    group.name.Set(name);
    load ? Load(group) : Insert(group);
  }
  // Works for record types that keep parent, name and alias in a tag member; groups have these
  // fields elsewhere and need AddGroup. An empty alias means that the row has none.
  template <class Record>
  void AddObject(int32_t id, int32_t parent, const char* name, const char* alias = "",
                 bool load = false) {
    Record record = MakeRecord<Record>(id);
    record.tag.parent = parent;
    record.tag.name.Set(name);
    record.tag.alias.Set(alias);
    load ? Load(record) : Insert(record);
  }
  // The list carries PARENT alone, so the other fields keep their values. The update goes through
  // the store, which throws a status code when the new parent would close a loop. Writing the
  // parent a row already has still counts as a change for the tree.
  void SetParent(TableKind kind, int32_t id, int32_t parent) {
    FieldValueList values(*FindRecordType(kind));
    values.SetValue(FIELD_PARENT, parent);
    store_.ApplyRowUpdate(kind, id, values.values());
  }
  // The result of FindTree is used unchecked, so the kind must belong to a tree; a kind such as
  // TABLE_EXPR would dereference null. A row that has no place in its tree gives null.
  ObjectTreeNode* Node(TableKind kind, int32_t id) {
    return store_.FindTree(kind)->FindNode({kind, id});
  }
  // The node's children, newest first, as "KIND.id".
  std::vector<std::string> Children(ObjectTreeNode* node) {
    std::vector<std::string> children;
    // Siblings are linked newest first, so the expected lists in the tests read in reverse order
    // of placement.
    for (ObjectTreeNode* c = node->first_child(); c; c = c->next_sibling())
      children.push_back(store_.FormatObjectPath(c->ref().kind, c->ref().id, false));
    return children;
  }

  TestStore store_;
};

// A path is either KIND.id, with the kind as a name or a number, or an alias, and letter case does
// not matter in either. What cannot be parsed gives an empty reference, not an error. The alias of
// TS.3 is Cyrillic, so that case folding is checked beyond ASCII.
TEST_F(ConfigStoreTest, ObjectPathsParseToRowReferences) {
  AddObject<TitRecord>(12, 0, "Давление", "P1");
  AddObject<TsRecord>(3, 0, "Клапан", "Клапан");
  struct Case {
    const char* text;
    RowRef ref;
  };
  // TIT is kind 2, so 258, which is 2 modulo 256, would pass for TIT if it were cut down to a byte
  // before the range check. Ids run from 1 to 2147483647: the largest 32-bit value parses, and one
  // more is refused. The id must be digits to the end, unlike the kind number, where "2x" still
  // counts as 2.
  const Case kCases[] = {
      {"TIT.12", {TABLE_TIT, 12}},
      {"tit.12", {TABLE_TIT, 12}},
      {"TiT.12", {TABLE_TIT, 12}},
      {"2.12", {TABLE_TIT, 12}},
      {"258.12", {}},  // a kind is a byte: not wrapped round to TIT
      {"257.5", {}},
      {"2x.12", {TABLE_TIT, 12}},   // a number as far as it goes
      {"TIT.99", {TABLE_TIT, 99}},  // rows are not looked up
      {"P1", {TABLE_TIT, 12}},
      {"p1", {TABLE_TIT, 12}},
      {"КЛАПАН", {TABLE_TS, 3}},
      {"TIT.0", {}},
      {"TIT.", {}},
      {"TIT.1a", {}},
      {"TIT.-1", {}},
      {"TIT.2147483648", {}},
      {"TIT.2147483647", {TABLE_TIT, 2147483647}},
      {"FOO.1", {}},
      {"99.1", {}},
      {"0.1", {}},
      {".5", {}},
      {"99999999999999999999999.1", {}},
      {"nothing", {}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const RowRef ref = store_.ParseObjectPath(c.text);
    EXPECT_EQ(ref.kind, c.ref.kind);
    EXPECT_EQ(ref.id, c.ref.id);
  }
}

// An item address is an object path with an optional rest after the first '!'. Later marks belong
// to the rest, so "P1!a!b" splits into P1 and "a!b".
TEST_F(ConfigStoreTest, ItemAddressesAndFormattedPaths) {
  AddObject<TitRecord>(12, 0, "Давление", "P1");
  AddObject<TsRecord>(5, 0, "Без псевдонима");
  struct Case {
    const char* text;
    bool ok;
    RowRef ref;
    const char* rest;
  };
  const Case kCases[] = {
      {"TIT.12!Quality", true, {TABLE_TIT, 12}, "Quality"},
      {"TIT.12", true, {TABLE_TIT, 12}, ""},
      {"P1!", true, {TABLE_TIT, 12}, ""},
      {"P1!a!b", true, {TABLE_TIT, 12}, "a!b"},
      {"!Quality", false, {}, ""},
      {"bad!Quality", false, {}, ""},
      {"bad", false, {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Both outputs start with values that no case expects, so the comparisons below also show that
    // a failed parse clears them instead of leaving them as they were.
    RowRef ref{TABLE_USER, 1};
    std::string rest = "x";
    EXPECT_EQ(store_.ParseItemAddress(c.text, &ref, &rest), c.ok);
    EXPECT_EQ(ref, c.ref);
    EXPECT_EQ(rest, c.rest);
  }
  // The alias is used when it is asked for and the row has one; otherwise the result is KIND.id. A
  // missing row falls back the same way, as TS.77 shows, but an unknown kind has no name to print
  // and gives an empty string.
  EXPECT_EQ(store_.FormatObjectPath(TABLE_TIT, 12, true), "P1");
  EXPECT_EQ(store_.FormatObjectPath(TABLE_TIT, 12, false), "TIT.12");
  EXPECT_EQ(store_.FormatObjectPath(TABLE_TS, 5, true), "TS.5");
  EXPECT_EQ(store_.FormatObjectPath(TABLE_TS, 77, true), "TS.77");
  EXPECT_EQ(store_.FormatObjectPath(40, 1, false), "");
}

// An alias replaces the whole path, field included: TIT.12 with NAME is "TIT.12!NAME" without the
// alias and plain "P1" with it. The field index is not even checked then, so one past the end
// passes with the alias and gives an empty string without it.
TEST_F(ConfigStoreTest, ObjectPathsWithAField) {
  AddObject<TitRecord>(12, 0, "Давление", "P1");
  AddObject<TitRecord>(13, 0, "Без псевдонима");
  // The path functions take the position of a field within its record type, not its FIELD_ number,
  // so the number has to be translated first.
  const uint8_t name_index =
      static_cast<uint8_t>(FindRecordType(TABLE_TIT)->FieldIndex(FIELD_NAME));
  // Positions count from 0, so the number of fields is the first position that no field has.
  const uint8_t past_fields =
      static_cast<uint8_t>(FindRecordType(TABLE_TIT)->fields.size());
  struct Case {
    uint8_t kind;
    int32_t id;
    uint8_t field_index;
    bool use_alias;
    const char* text;
  };
  const Case kCases[] = {
      {TABLE_TIT, 12, kNoFieldIndex, false, "TIT.12"},
      {TABLE_TIT, 12, name_index, false, "TIT.12!NAME"},
      {TABLE_TIT, 12, kNoFieldIndex, true, "P1"},
      {TABLE_TIT, 12, name_index, true, "P1"},
      {TABLE_TIT, 12, past_fields, true, "P1"},
      {TABLE_TIT, 13, name_index, true, "TIT.13!NAME"},
      {TABLE_TIT, 99, name_index, true, "TIT.99!NAME"},  // rows are not required
      {TABLE_TIT, 12, past_fields, false, ""},
      {40, 1, kNoFieldIndex, false, ""},
      {0, 1, name_index, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(store_.FormatObjectPath(c.kind, c.id, c.field_index, c.use_alias), c.text);
  }
}

// Looking up something that is not there gives null, an empty string or kUnknownName, depending on
// the call; none of these look-ups throws.
TEST_F(ConfigStoreTest, LookupsOfNodesUsersAndFormats) {
  AddGroup(1, 0, "Подстанция");
  AddObject<TsRecord>(7, 1, "Выключатель");
  UserRecord user = MakeRecord<UserRecord>(3);
  user.name.Set("Оператор");
  Insert(user);
  TsParamsRecord params = MakeRecord<TsParamsRecord>(4);
  Insert(params);
  store_.OnLoaded();

  ASSERT_NE(store_.FindObjectNode(TABLE_TS, 7), nullptr);
  EXPECT_EQ(store_.FindObjectNode(TABLE_TS, 7)->ref(), (RowRef{TABLE_TS, 7}));
  EXPECT_EQ(store_.FindObjectNode(TABLE_TS, 8), nullptr);
  EXPECT_EQ(store_.FindObjectNode(TABLE_IEC_TRANSMIT, 1), nullptr);  // in no tree
  EXPECT_EQ(store_.FindObjectNode(40, 1), nullptr);
  // A tree path runs from the object outwards to its groups, the reverse of GetObjectName, which
  // starts with the outermost group.
  EXPECT_EQ(store_.GetObjectTreePath(TABLE_TS, 7), "Выключатель : Подстанция");
  EXPECT_EQ(store_.GetObjectTreePath(TABLE_TS, 8), kUnknownName);

  EXPECT_EQ(store_.GetUserName(3), "Оператор");
  EXPECT_EQ(store_.GetUserName(4), "");

  TsRecord ts = MakeRecord<TsRecord>(9);
  // Only id 4 has a format row. A reference to a missing row, 0 and a negative id must all come
  // back as null.
  for (int32_t id : {4, 5, 0, -1}) {
    SCOPED_TRACE(id);
    ts.params = id;
    EXPECT_EQ(store_.FindTsParams(ts) != nullptr, id == 4);
  }
}

// What a node may contain depends on its own type and on the kind asked about, and the root has
// rules of its own: a TS row fits in a group but not at the root, while a link fits both at the
// root and in a collector.
TEST_F(ConfigStoreTest, NodesKnowWhatTheyMayContain) {
  AddGroup(1, 0, "A");
  Insert(MakeRecord<SubsRecord>(2));
  Insert(MakeRecord<IecLinkRecord>(3));
  store_.OnLoaded();
  // A tree is found through a kind it holds, so groups lead to the tree of objects and collectors
  // to the tree of equipment.
  ObjectTreeNode* objects = store_.FindTree(TABLE_GROUP)->root();
  ObjectTreeNode* equipment = store_.FindTree(TABLE_SUBS)->root();
  struct Case {
    const char* name;
    ObjectTreeNode* node;
    uint8_t kind;
    bool can;
  };
  const Case kCases[] = {
      {"group at the root", objects, TABLE_GROUP, true},
      {"TS at the root", objects, TABLE_TS, false},
      {"TS in a group", Node(TABLE_GROUP, 1), TABLE_TS, true},
      {"group in a group", Node(TABLE_GROUP, 1), TABLE_GROUP, true},
      {"link in a group", Node(TABLE_GROUP, 1), TABLE_IEC_LINK, false},
      {"collector at the root", equipment, TABLE_SUBS, true},
      {"link at the root", equipment, TABLE_IEC_LINK, true},
      {"device at the root", equipment, TABLE_IEC_DEV, false},
      {"link in a collector", Node(TABLE_SUBS, 2), TABLE_IEC_LINK, true},
      {"device in a link", Node(TABLE_IEC_LINK, 3), TABLE_IEC_DEV, true},
      {"collector in a collector", Node(TABLE_SUBS, 2), TABLE_SUBS, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Stops the test here if the node is missing, because the next line dereferences it.
    ASSERT_NE(c.node, nullptr);
    EXPECT_EQ(c.node->CanContain(c.kind), c.can);
  }
}

// Kinds without a display name, unknown ones included, give an empty string. Two kinds may share a
// name, as the IEC and MODBUS devices do, so the name cannot serve to identify a kind.
TEST_F(ConfigStoreTest, TypesHaveTheirTreesDisplayNamesAndMayHaveChildren) {
  struct Case {
    uint8_t kind;
    const char* display_name;
    bool has_children;  // in the first tree listing the type
  };
  const Case kCases[] = {
      {TABLE_GROUP, "Группа", true},
      {TABLE_TS, "Объект ТС", false},
      {TABLE_TIT, "Объект ТИТ", false},
      {TABLE_USER, "Пользователь", false},
      {TABLE_SUBS, "Коллектор", true},
      {TABLE_IEC_LINK, "Направление МЭК", true},
      {TABLE_IEC_DEV, "Устройство", false},
      {TABLE_MODBUS_DEVICES, "Устройство", false},
      {TABLE_MODBUS_PORTS, "Направление MODBUS", true},
      {TABLE_TS_PARAMS, "Формат", false},
      {TABLE_SIM_ITEM, "Эмулируемый сигнал", false},
      {TABLE_HISTORICAL_DB, "База данных", false},
      {TABLE_EXPR, "", false},
      {TABLE_SERVER_PARAMS, "", false},
      {40, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(store_.GetTypeDisplayName(c.kind), c.display_name);
    // Some kinds are in no tree, TABLE_EXPR among them; for these FindTree returns null and there
    // is nothing to ask about children.
    if (const ObjectTree* tree = store_.FindTree(c.kind)) {
      EXPECT_EQ(tree->CanHaveChildren(c.kind), c.has_children);
    }
  }
  // The root's type is nobody's parent, though rows hang at the root.
  EXPECT_FALSE(store_.FindTree(TABLE_SUBS)->CanHaveChildren(TABLE_NONE));
}

// Names are put together from the parent fields of the rows, outermost group first. A kind that
// takes no part in the trees falls back to KIND.id, and a missing row or an unknown kind gives
// kUnknownName.
TEST_F(ConfigStoreTest, NamesCarryTheirGroups) {
  AddGroup(1, 0, "A");
  AddGroup(2, 1, "B");
  AddObject<TsRecord>(7, 2, "Выключатель");
  AddObject<TitRecord>(8, 0, "Ток");
  Insert(MakeRecord<IecTransmitRecord>(4));
  EXPECT_EQ(store_.GetObjectName(TABLE_TS, 7), "A : B : Выключатель");
  EXPECT_EQ(store_.GetObjectName(TABLE_GROUP, 2), "A : B");
  EXPECT_EQ(store_.GetObjectName(TABLE_TIT, 8), "Ток");
  EXPECT_EQ(store_.GetObjectName(TABLE_IEC_TRANSMIT, 4), "IEC_TRANSMIT.4");
  EXPECT_EQ(store_.GetObjectName(TABLE_TS, 99), kUnknownName);
  EXPECT_EQ(store_.GetObjectName(40, 1), kUnknownName);

  // Group 2 still names group 1 as its parent after the deletion. The name of TS 7 therefore keeps
  // "B" and shows the marker where the missing group was, although the deletion has taken the
  // nodes below group 1 out of the tree.
  store_.ApplyRowDelete(TABLE_GROUP, 1);
  EXPECT_EQ(store_.GetObjectName(TABLE_TS, 7), "#ИМЯ? : B : Выключатель");

  EXPECT_EQ(GetObjectName(nullptr, TABLE_TS, 7), kUnknownName);  // no store
  EXPECT_EQ(GetObjectName(&store_, TABLE_TS, 7), "#ИМЯ? : B : Выключатель");
}

// Loading does not check parents, so a file can hold groups 1 and 2 that name each other and a
// group 3 that names itself. Walking up from such a row has to end by itself, and none of these
// rows gets a node.
TEST_F(ConfigStoreTest, ALoopOfGroupsFromAFileNeitherHangsNorEntersTheTree) {
  AddGroup(1, 2, "G1", /*load=*/true);
  AddGroup(2, 1, "G2", true);
  AddGroup(3, 3, "Self", true);
  AddObject<TsRecord>(9, 1, "N", "", true);
  store_.OnLoaded();
  // From TS 9 the walk goes to group 1, then to group 2, whose parent is group 1 again. There it
  // stops and puts the marker in place of the ancestor it would otherwise repeat.
  EXPECT_EQ(store_.GetObjectName(TABLE_TS, 9), "#ИМЯ? : G2 : G1 : N");
  EXPECT_EQ(store_.GetObjectName(TABLE_GROUP, 3), "#ИМЯ? : Self");
  EXPECT_EQ(Node(TABLE_GROUP, 1), nullptr);
  EXPECT_EQ(Node(TABLE_GROUP, 3), nullptr);
  EXPECT_EQ(Node(TABLE_TS, 9), nullptr);

  // Breaking the loop puts the rows in as they change.
  SetParent(TABLE_GROUP, 1, 0);
  // Group 2 already has parent 1; writing it again makes the tree look at the row anew. The order
  // runs from the top down, because a row can be placed only under a parent that has a node.
  SetParent(TABLE_GROUP, 2, 1);
  SetParent(TABLE_TS, 9, 2);
  ASSERT_NE(Node(TABLE_TS, 9), nullptr);
  EXPECT_EQ(Node(TABLE_TS, 9)->GetPath(), "N : G2 : G1");
}

// The store checks a new parent by whether the row itself lies on the way up from it. Refused
// changes must leave the row as it was.
TEST_F(ConfigStoreTest, AParentChangeThatWouldMakeALoopIsRefused) {
  AddGroup(1, 0, "A");
  AddGroup(2, 1, "B");
  AddGroup(3, 2, "C");
  AddGroup(4, 0, "D");
  struct Case {
    int32_t id;
    int32_t parent;
    base::StatusCode code;
  };
  // The cases build on one another. At first A holds B, B holds C, and D stands alone. Moving C
  // under D frees A to go under C, which gives D, C, A, B from the top down; D under A would then
  // close the loop. Changing the order changes which moves are legal.
  const Case kCases[] = {
      {1, 1, base::kResultInvalidArg},  // itself
      {1, 3, base::kResultInvalidArg},  // its grandchild
      {2, 3, base::kResultInvalidArg},  // its child
      {3, 4, 0},
      {1, 3, 0},                        // C is no longer below A
      {4, 1, base::kResultInvalidArg},  // D now holds C, which holds A
      {2, 99, 0},                       // a missing parent is no loop
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.id) + " under " + std::to_string(c.parent));
    // Read before the attempt, so that a refusal can be compared with the parent the row had in
    // this step and not with the one it was created with.
    const int32_t before = store_.schema().GetTable(TABLE_GROUP).Find<GroupRecord>(c.id)->parent;
    base::StatusCode code = 0;
    // A refusal arrives as a thrown status code, not as a return value, so code stays 0 when the
    // update goes through.
    try {
      SetParent(TABLE_GROUP, c.id, c.parent);
    } catch (base::StatusCode thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code);
    const int32_t after = store_.schema().GetTable(TABLE_GROUP).Find<GroupRecord>(c.id)->parent;
    EXPECT_EQ(after, c.code ? before : c.parent);
  }
  EXPECT_EQ(Node(TABLE_GROUP, 1)->GetPath(), "A : C : D");

  // Missing rows and tables.
  FieldValueList none(*FindRecordType(TABLE_GROUP));
  // The two failures differ in type: a missing row throws a status code, a missing table a
  // std::runtime_error. A caller that catches one does not catch the other.
  EXPECT_THROW(store_.ApplyRowUpdate(TABLE_GROUP, 50, none.values()), base::StatusCode);
  EXPECT_THROW(store_.ApplyRowUpdate(40, 1, none.values()), std::runtime_error);
  EXPECT_THROW(store_.ApplyRowDelete(40, 1), std::runtime_error);
}

TEST_F(ConfigStoreTest, TheTreeNeverMovesANodeBelowItself) {
  // A table changed directly (as the client applies what the server sent)
  // could still ask for a loop; the tree keeps the node where it was.
  AddGroup(1, 0, "A");
  AddGroup(2, 1, "B");
  FieldValueList values(*FindRecordType(TABLE_GROUP));
  values.SetValue<int32_t>(FIELD_PARENT, 2);
  // Updates the table itself and so passes by the check in ApplyRowUpdate. Group 1 now asks to
  // hang below its own child, and the tree has to notice this alone.
  store_.schema().GetTable(TABLE_GROUP).UpdateRow(1, values.values());
  EXPECT_TRUE(Node(TABLE_GROUP, 1)->parent()->is_root());
  EXPECT_EQ(Node(TABLE_GROUP, 2)->GetPath(), "B : A");
}

// The TS row is loaded before its group 5, and group 5 before its group 3, so placing the rows in
// the order of loading would find no parents. OnLoaded must sort this out for both trees.
TEST_F(ConfigStoreTest, TreesPlaceLoadedRowsWhateverTheirOrder) {
  AddObject<TsRecord>(1, 5, "ТС", "", /*load=*/true);
  AddGroup(5, 3, "Внутренняя", true);
  AddGroup(3, 0, "Внешняя", true);
  AddObject<TitRecord>(2, 0, "ТИТ", "", true);
  Load(MakeRecord<SubsRecord>(2));
  // This link keeps the parent that MakeRecord gives it and ends up at the root, while the other
  // one goes into collector 2; the same kind may stand at either level.
  IecLinkRecord free_link = MakeRecord<IecLinkRecord>(1);
  IecLinkRecord sub_link = MakeRecord<IecLinkRecord>(4);
  sub_link.parent = 2;
  Load(free_link);
  Load(sub_link);
  IecDevRecord device = MakeRecord<IecDevRecord>(6);
  device.parent = 4;
  Load(device);
  store_.OnLoaded();
  EXPECT_TRUE(store_.loaded());

  // Groups, TS and TIT rows share one tree, so asking with TABLE_TS returns the tree whose root
  // also lists the group and the TIT row.
  ObjectTree* objects = store_.FindTree(TABLE_TS);
  EXPECT_STREQ(objects->name(), "Все объекты");
  EXPECT_EQ(Children(objects->root()), (std::vector<std::string>{"TIT.2", "GROUP.3"}));
  EXPECT_EQ(Children(Node(TABLE_GROUP, 3)), (std::vector<std::string>{"GROUP.5"}));
  EXPECT_EQ(Children(Node(TABLE_GROUP, 5)), (std::vector<std::string>{"TS.1"}));
  EXPECT_EQ(Node(TABLE_TS, 1)->GetPath(), "ТС : Внутренняя : Внешняя");
  EXPECT_EQ(Node(TABLE_GROUP, 5)->GetName(), "Внутренняя");
  EXPECT_EQ(objects->root()->GetName(), "");

  ObjectTree* equipment = store_.FindTree(TABLE_IEC_DEV);
  EXPECT_STREQ(equipment->name(), "Все оборудование");
  EXPECT_EQ(Children(equipment->root()), (std::vector<std::string>{"IEC_LINK.1", "SUBS.2"}));
  EXPECT_EQ(Children(Node(TABLE_SUBS, 2)), (std::vector<std::string>{"IEC_LINK.4"}));
  EXPECT_EQ(Children(Node(TABLE_IEC_LINK, 4)), (std::vector<std::string>{"IEC_DEV.6"}));
  EXPECT_EQ(store_.FindTree(TABLE_EXPR), nullptr);
  EXPECT_STREQ(store_.FindTree(TABLE_USER)->name(), "Пользователи");
}

// A node inherits both states from above, but by different rules. IsDisabled looks at the
// ancestors only when its argument is true, whereas IsSimulated takes no argument and counts the
// group's state too.
TEST_F(ConfigStoreTest, NodesInheritDisabledAndSimulated) {
  IecLinkRecord link = MakeRecord<IecLinkRecord>(1);  // new links start disabled
  Insert(link);
  IecDevRecord device = MakeRecord<IecDevRecord>(2);
  device.parent = 1;
  device.disabled = 0;
  Insert(device);
  EXPECT_FALSE(Node(TABLE_IEC_DEV, 2)->IsDisabled(false));
  EXPECT_TRUE(Node(TABLE_IEC_DEV, 2)->IsDisabled(true));
  EXPECT_TRUE(Node(TABLE_IEC_LINK, 1)->IsDisabled(false));

  struct Case {
    uint8_t group_simulate;
    uint8_t ts_simulate;
    bool simulated;
  };
  // A group value of 1 makes its TS simulated, but 255 in the group does not. In the last case the
  // value 2 in the TS itself is enough, whatever the group says.
  const Case kCases[] = {{0, 0, false}, {1, 0, true}, {255, 0, false}, {255, 2, true}};
  for (const Case& c : kCases) {
    // Joins the two values into one readable number: 255 and 2 give 255002.
    SCOPED_TRACE(int{c.group_simulate} * 1000 + c.ts_simulate);
    GroupRecord group = MakeRecord<GroupRecord>(1);
    group.simulate = c.group_simulate;
    TsRecord ts = MakeRecord<TsRecord>(1);
    ts.tag.parent = 1;
    ts.tag.simulate = c.ts_simulate;
    // The cases reuse the same ids, so the rows of the last case go first. In the first round
    // there is nothing to delete, which relies on ApplyRowDelete accepting a missing row in a
    // table that exists.
    store_.ApplyRowDelete(TABLE_TS, 1);
    store_.ApplyRowDelete(TABLE_GROUP, 1);
    // The group goes in before the TS row, which would otherwise stay outside the tree and leave
    // Node returning null.
    Insert(group);
    Insert(ts);
    EXPECT_EQ(Node(TABLE_TS, 1)->IsSimulated(), c.simulated);
  }
}

// Writes one line per event as observer, event and row id. The kind is left out, so a test needs
// ids that differ across kinds to tell its rows apart. A change of name arrives through
// OnObjectChanged and is logged as "renamed", and OnObjectChanged2 is logged as "changed". The log
// is borrowed and must outlive the observer.
class RecordingTreeObserver : public ObjectTreeObserver {
 public:
  RecordingTreeObserver(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  void OnObjectAdded(ObjectTreeNode* n) override { Add("added", n); }
  void OnObjectRemoved(ObjectTreeNode* n) override { Add("removed", n); }
  void OnObjectMoved(ObjectTreeNode* n) override { Add("moved", n); }
  void OnObjectChanged(ObjectTreeNode* n) override { Add("renamed", n); }
  void OnObjectChanged2(ObjectTreeNode* n, const base::RowChange&) override { Add("changed", n); }

 private:
  void Add(const char* what, ObjectTreeNode* node) {
    log_->push_back(name_ + " " + what + " " + std::to_string(node->ref().id));
  }
  std::string name_;
  Log* log_;
};

// Observers sit on single nodes but also hear of what happens below them, so the log shows both
// who is told and in what order. That order is part of what is checked here.
TEST_F(ConfigStoreTest, TreesFollowTableChangesAndTellTheirObservers) {
  Log log;
  RecordingTreeObserver at_root("root", &log), at_a("A", &log), at_b("B", &log), at_ts("ts", &log);
  ObjectTreeNode* root = store_.FindTree(TABLE_GROUP)->root();
  root->AddObserver(&at_root);

  // A TS row whose group does not exist yet stays outside the tree.
  AddObject<TsRecord>(10, 2, "N");
  EXPECT_EQ(Node(TABLE_TS, 10), nullptr);
  AddGroup(1, 0, "A");
  AddGroup(2, 0, "B");
  EXPECT_EQ(Node(TABLE_TS, 10), nullptr);
  // An insertion is told twice, first as added and then as changed. The TS row leaves no line, as
  // it has no node yet.
  EXPECT_EQ(log, (Log{"root added 1", "root changed 1", "root added 2", "root changed 2"}));

  Node(TABLE_GROUP, 1)->AddObserver(&at_a);
  Node(TABLE_GROUP, 2)->AddObserver(&at_b);
  log.clear();
  // The row already names group 2, so its value stays the same; the update matters because the
  // group has a node by now. The arrival of the group alone did not fetch the waiting row.
  SetParent(TABLE_TS, 10, 2);  // a change of PARENT places it
  ASSERT_NE(Node(TABLE_TS, 10), nullptr);
  Node(TABLE_TS, 10)->AddObserver(&at_ts);
  EXPECT_EQ(log, (Log{"root added 10", "B added 10", "B changed 10", "root changed 10"}));

  log.clear();
  SetParent(TABLE_TS, 10, 1);  // node and new ancestors first, then the old parent
  // The old parent B hears that the row has moved away but not of the change that follows, since
  // by then the row is below A.
  EXPECT_EQ(log, (Log{"ts moved 10", "A moved 10", "root moved 10", "B moved 10", "ts changed 10",
                      "A changed 10", "root changed 10"}));

  log.clear();
  // A rename is told as renamed and then as changed, while the other field below gives changed
  // alone. An observer that cares only about names can therefore ignore the second call.
  FieldValueList rename(*FindRecordType(TABLE_TS));
  rename.SetText(FIELD_NAME, "Новое");
  store_.ApplyRowUpdate(TABLE_TS, 10, rename.values());
  FieldValueList other(*FindRecordType(TABLE_TS));
  other.SetValue<uint8_t>(FIELD_LOCKED, 1);
  store_.ApplyRowUpdate(TABLE_TS, 10, other.values());
  EXPECT_EQ(
      log, (Log{"ts renamed 10", "A renamed 10", "root renamed 10", "ts changed 10", "A changed 10",
                "root changed 10", "ts changed 10", "A changed 10", "root changed 10"}));

  // Deleting a group takes its subtree with it, children first.
  AddGroup(3, 1, "A1");
  Node(TABLE_TS, 10)->RemoveObserver(&at_ts);
  log.clear();
  store_.ApplyRowDelete(TABLE_GROUP, 1);
  // Children go newest first, so group 3, added last, leaves before TS 10, and group 1 itself goes
  // after both. Observers of A are told while its node still exists.
  EXPECT_EQ(log, (Log{"A removed 3", "root removed 3", "A removed 10", "root removed 10",
                      "A removed 1", "root removed 1"}));
  EXPECT_EQ(Node(TABLE_TS, 10), nullptr);
  EXPECT_NE(store_.schema().GetTable(TABLE_TS).FindRow(10), nullptr);  // the row stays
  // These observers are locals and are destroyed before the fixture's store, so they have to leave
  // the nodes that are still there.
  Node(TABLE_GROUP, 2)->RemoveObserver(&at_b);
  root->RemoveObserver(&at_root);
}

// Dependents are found in two ways: groups give everything below them at any depth, and tags give
// the transmissions that name them. The two are not chained: group 1 contains TIT 5 but does not
// list the transmissions of TIT 5.
TEST_F(ConfigStoreTest, DependentsAreTheSubtreeAndTheTransmissionsOfARow) {
  AddGroup(1, 0, "top");
  AddGroup(2, 1, "mid");
  AddGroup(3, 2, "low");
  AddObject<TsRecord>(4, 3, "deep");
  AddObject<TitRecord>(5, 1, "shallow");
  AddGroup(6, 0, "other");
  for (int32_t id : {1, 2, 3}) {
    IecTransmitRecord transmit = MakeRecord<IecTransmitRecord>(id);
    // Transmissions 1 and 2 name TIT.5 and the third names TS.5. The third must not show up for
    // TIT 5, which proves that the kind is compared along with the id.
    transmit.item_tid = id == 3 ? TABLE_TS : TABLE_TIT;
    transmit.item_rid = 5;
    Insert(transmit);
  }
  struct Case {
    TableKind kind;
    int32_t id;
    std::set<RowRef> dependents;
  };
  const Case kCases[] = {
      {TABLE_GROUP, 1, {{TABLE_TS, 4}, {TABLE_TIT, 5}, {TABLE_GROUP, 2}, {TABLE_GROUP, 3}}},
      {TABLE_GROUP, 3, {{TABLE_TS, 4}}},
      {TABLE_GROUP, 6, {}},
      {TABLE_TIT, 5, {{TABLE_IEC_TRANSMIT, 1}, {TABLE_IEC_TRANSMIT, 2}}},
      {TABLE_TS, 4, {}},
      {TABLE_EXPR, 1, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(store_.FormatObjectPath(c.kind, c.id, false));
    // A new set for each case, because the result is compared as a whole and leftovers from the
    // case before would show up in it.
    std::set<RowRef> dependents;
    store_.CollectDependents(store_.schema().GetTable(c.kind), c.id, &dependents);
    EXPECT_EQ(dependents, c.dependents);
  }
}

TEST_F(ConfigStoreTest, LookupsIgnoreCaseInEveryAlphabet) {
  UserRecord user = MakeRecord<UserRecord>(3);
  user.name.Set("Клиент 1");
  Insert(user);
  // The lower id is inserted second, so returning the first row inserted would give 3 and fail the
  // look-up below, which expects 1.
  user = MakeRecord<UserRecord>(1);
  user.name.Set("КЛИЕНТ 1");
  Insert(user);
  ServerParamRecord param = MakeRecord<ServerParamRecord>(1);
  param.name.Set("history-type");
  param.value.Set("sqlite");
  Insert(param);

  ASSERT_NE(store_.FindUserByName("клиент 1"), nullptr);
  EXPECT_EQ(store_.FindUserByName("клиент 1")->id, 1);  // lowest id first
  EXPECT_EQ(store_.FindUserByName("клиент"), nullptr);
  EXPECT_EQ(store_.FindUser(3)->name.Get(), "Клиент 1");
  EXPECT_EQ(store_.FindUser(2), nullptr);
  EXPECT_EQ(store_.GetServerParam("HISTORY-TYPE"), "sqlite");
  EXPECT_EQ(store_.GetServerParam("missing"), "");
  EXPECT_EQ(store_.FindTableByName("iec_dev"), store_.schema().FindTable(TABLE_IEC_DEV));
  EXPECT_EQ(store_.FindTableByName(""), nullptr);
  EXPECT_EQ(store_.FindTableByName("TS "), nullptr);

  AddObject<TsRecord>(4, 0, "x", "Ёлка");
  AddObject<TsRecord>(5, 0, "y");
  EXPECT_EQ(store_.FindByAlias(TABLE_TS, "ёЛКА"), store_.schema().GetTable(TABLE_TS).FindRow(4));
  EXPECT_EQ(store_.FindByAlias(TABLE_TS, ""), nullptr);  // not every row without one
  EXPECT_EQ(store_.FindByAlias(TABLE_USER, "x"), nullptr);
  EXPECT_EQ(store_.FindByAlias(40, "x"), nullptr);

  AddObject<TsRecord>(2, 0, "Насос");
  AddObject<TsRecord>(7, 0, "НАСОС");
  const ConfigTable& ts = store_.schema().GetTable(TABLE_TS);
  EXPECT_EQ(store_.FindRowByName(TABLE_TS, "насос"), ts.FindRow(2));  // lowest id first
  // The alias of this row is a different word, so the match can come from its name alone. The next
  // look-up shows that the beginning of a name is not enough.
  EXPECT_EQ(store_.FindRowByName(TABLE_TS, "X"), ts.FindRow(4));
  EXPECT_EQ(store_.FindRowByName(TABLE_TS, "нас"), nullptr);
  EXPECT_EQ(store_.FindRowByName(TABLE_TIT, "x"), nullptr);  // no such row (or table)
  EXPECT_EQ(store_.FindRowByName(40, "x"), nullptr);
}

// Look-ups by name and alias go through an index that every change keeps
// in step, before the table's observers hear of the change.
TEST_F(ConfigStoreTest, NameAndAliasLookupsFollowEveryChange) {
  // Changes a single text field through the store, as an ordinary update would, so that the index
  // has to follow from the update alone.
  auto set_text = [&](int32_t id, uint8_t field, const char* text) {
    FieldValueList values(*FindRecordType(TABLE_TS));
    values.SetText(field, text);
    store_.ApplyRowUpdate(TABLE_TS, id, values.values());
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool alias;  // looked up by ALIAS, else by NAME
    const char* text;
    int32_t id;  // the row found; 0 none
  };
  // The steps share one store and run in order. For example, the name freed by row 2 goes to row
  // 5, then the loaded row 3 takes over as the lowest id, and deleting row 3 brings row 5 back. A
  // step with an empty change looks at the result of the step before it from another side.
  const Step kSteps[] = {
      {"the first look-up", [&] { AddObject<TsRecord>(2, 0, "Насос", "Н1"); }, false, "НАСОС", 2},
      {"a rename: the old name", [&] { set_text(2, FIELD_NAME, "Задвижка"); }, false, "насос", 0},
      {"a rename: the new name", [] {}, false, "ЗАДВИЖКА", 2},
      {"another row takes the old name", [&] { AddObject<TsRecord>(5, 0, "Насос"); }, false,
       "насос", 5},
      {"a row loaded as storage loads it, lower id first",
       [&] { AddObject<TsRecord>(3, 0, "насос", "", /*load=*/true); }, false, "Насос", 3},
      {"a deletion", [&] { store_.ApplyRowDelete(TABLE_TS, 3); }, false, "насос", 5},
      {"a change of another field", [&] { set_text(5, FIELD_ALIAS, "Н5"); }, false, "НАСОС", 5},
      {"a rename that changes the case only", [&] { set_text(5, FIELD_NAME, "НАСОС"); }, false,
       "насос", 5},
      {"the last one deleted", [&] { store_.ApplyRowDelete(TABLE_TS, 5); }, false, "насос", 0},
      {"inserted again", [&] { AddObject<TsRecord>(9, 0, "Насос"); }, false, "насос", 9},
      {"an alias changed: the old one", [&] { set_text(2, FIELD_ALIAS, "Ёлка"); }, true, "н1", 0},
      {"an alias changed: the new one", [] {}, true, "ёЛКА", 2},
      {"a rename the table refuses",
       [&] {
         // Field positions end at size() - 1, so this value names a field that does not exist and
         // makes the table refuse the update.
         base::FieldValue bad{static_cast<uint8_t>(FindRecordType(TABLE_TS)->fields.size()), 0,
                              nullptr};
         FieldValueList values(*FindRecordType(TABLE_TS));
         values.SetText(FIELD_NAME, "Другое");
         std::vector<base::FieldValue> both(values.values().begin(), values.values().end());
         // The bad value comes after a valid new name. The update is refused as a whole, and the
         // old name must still find row 2, so nothing may reach the index before the refusal.
         both.push_back(bad);
         EXPECT_ANY_THROW(store_.schema().GetTable(TABLE_TS).UpdateRow(2, both));
       },
       false, "задвижка", 2},
      {"an alias no row has", [] {}, true, "Насос", 0},
  };
  const ConfigTable& ts = store_.schema().GetTable(TABLE_TS);
  const Step* step = nullptr;
  // Reads the current step through the pointer, so the same look-up serves both the loop and the
  // observer, which is called in the middle of a change.
  auto find = [&] {
    return step->alias ? store_.FindByAlias(TABLE_TS, step->text)
                       : store_.FindRowByName(TABLE_TS, step->text);
  };
  // What the observers of the table find when they hear of a change.
  std::vector<const void*> seen;
  // Runs the given function on both kinds of notification, changed and deleted. It repeats the
  // look-up at that moment, so an index updated only after the observers were told would be
  // caught.
  class Witness : public base::Observer {
   public:
    explicit Witness(std::function<void()> told) : told_(std::move(told)) {}
    void OnRowChanged(const base::RowChange&) override { told_(); }
    void OnRowDeleted(const base::ObserverSubject&, int32_t) override { told_(); }

   private:
    std::function<void()> told_;
  } witness([&] { seen.push_back(find()); });
  witness.Observe(&store_.schema().GetTable(TABLE_TS));
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.what);
    step = &s;
    seen.clear();
    s.change();
    // Fetched after the change, because the row may have been created by this very step.
    const void* expected = s.id ? ts.FindRow(s.id) : nullptr;
    EXPECT_EQ(find(), expected);
    // The list is empty when a step notifies nobody, as with an empty change or a loaded row. When
    // row 3 is deleted, the observer must already find row 5.
    for (const void* found : seen) EXPECT_EQ(found, expected);
  }
  EXPECT_EQ(store_.ParseObjectPath("ЁЛКА"), (RowRef{TABLE_TS, 2}));
  EXPECT_EQ(store_.ParseObjectPath("н1"), RowRef{});
}

// Logs its name first and then runs the optional hook, so the log shows that it was told even if
// the hook removes it from the store.
class LoadedObserver : public ModelLoadedObserver {
 public:
  LoadedObserver(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  void OnModelLoaded() override {
    log_->push_back(name_);
    if (on_loaded) on_loaded();
  }
  std::function<void()> on_loaded;

 private:
  std::string name_;
  Log* log_;
};

// Observer a removes itself and b, which has not been told yet. The round must go on to c without
// calling b, and neither a nor b may be called in the second round, hence a, c, c.
TEST_F(ConfigStoreTest, ModelLoadedObserversMayLeaveWhileTheyAreTold) {
  Log log;
  LoadedObserver a("a", &log), b("b", &log), c("c", &log);
  store_.AddModelLoadedObserver(&a);
  store_.AddModelLoadedObserver(&b);
  store_.AddModelLoadedObserver(&c);
  a.on_loaded = [&] {
    store_.RemoveModelLoadedObserver(&a);
    store_.RemoveModelLoadedObserver(&b);
  };
  EXPECT_FALSE(store_.loaded());
  store_.OnLoaded();
  EXPECT_TRUE(store_.loaded());
  store_.OnLoaded();
  EXPECT_EQ(log, (Log{"a", "c", "c"}));
  store_.RemoveModelLoadedObserver(&c);
}

// Links between tags through C1_ITEM and C2_ITEM.
class TagLinksTest : public ConfigStoreTest {
 protected:
  // A tag links to the tags that its C1 and C2 texts name. The texts are stored as given, so they
  // may name rows or aliases that do not exist yet.
  template <class Record>
  void AddTag(int32_t id, const char* c1, const char* c2 = "", const char* alias = "") {
    Record record = MakeRecord<Record>(id);
    record.tag.alias.Set(alias);
    record.tag.c1_item.Set(c1);
    record.tag.c2_item.Set(c2);
    Insert(record);
  }
  // Puts each cycle in its own brackets, so two cycles cannot be read as one, and gives an empty
  // string when there are none. Without an edit it looks at the stored rows alone.
  std::string Cycles(const TagLinkTexts* edit = nullptr) {
    std::string text;
    for (const std::vector<RowRef>& cycle : FindTagCycles(store_, edit))
      text += "[" + FormatTagList(store_, cycle) + "]";
    return text;
  }
};

// Without any edit the links run from TS.5 to TIT.14, TIT.13, TIT.1 and the missing TIT.99, and
// from TIT.16 to TIT.15, whose text names an alias nobody has. Each edit is tried against this
// same store and not applied, so the cases do not affect one another.
TEST_F(TagLinksTest, EditsThatWouldCloseACycleAreFoundWithTheTagsOnIt) {
  AddTag<TitRecord>(1, "TIT.99");  // a row that does not exist yet
  AddTag<TitRecord>(13, "TIT.1");
  AddTag<TitRecord>(14, "TIT.13+1");
  AddTag<TsRecord>(5, "{Dev!1}", "TIT.14!Quality", "pump");
  AddTag<TitRecord>(15, "loop");  // an alias nobody has yet
  AddTag<TitRecord>(16, "TIT.15");
  EXPECT_EQ(Cycles(), "");
  // Tags come in the order in which the text names them. The alias becomes TS.5, the part after
  // '!' is dropped, and TS.77 is listed although it has no row.
  EXPECT_EQ(TagsNamedBy(store_, "Max(TIT.13, pump!Quality)*TS.77+TIT.1"),
            (std::vector<RowRef>{{TABLE_TIT, 13}, {TABLE_TS, 5}, {TABLE_TS, 77}, {TABLE_TIT, 1}}));

  struct Case {
    const char* what;
    TableKind kind;
    int32_t id;
    bool insert;
    uint8_t field;
    const char* text;
    // Null is different from empty: it marks an edit that changes nothing about links, for which
    // EditedLinkTexts returns no value at all.
    const char* cycle;  // through the edited row; "" none
  };
  // In the case on C2, TIT.13 names pump, which is TS.5; that leads to TIT.14 and back to TIT.13.
  // A new row 99 closes the longer way through 14, 13 and 1, because TIT.1 was already waiting for
  // it. Giving TIT.16 the alias "LOOP" closes a cycle without touching its texts, since TIT.15
  // names that alias.
  const Case kCases[] = {
      {"a pair", TABLE_TIT, 13, false, 50, "TIT.14+TIT.1", "TIT.13, TIT.14"},
      {"itself", TABLE_TIT, 13, false, 50, "TIT.13+1", "TIT.13"},
      {"through an alias and a quality, on C2", TABLE_TIT, 13, false, 53, "pump*2",
       "TS.5, TIT.13, TIT.14"},
      {"a text that does not compile", TABLE_TIT, 13, false, 50, "TIT.14+", ""},
      {"a device channel", TABLE_TIT, 13, false, 50, "{Dev!TIT.13}", ""},
      {"a tag that does not exist", TABLE_TIT, 14, false, 50, "TIT.500", ""},
      {"a new row others name already", TABLE_TIT, 99, true, 50, "TIT.14",
       "TIT.1, TIT.13, TIT.14, TIT.99"},
      {"a new row nobody names", TABLE_TIT, 100, true, 50, "TIT.14", ""},
      {"an alias that a text names already", TABLE_TIT, 16, false, FIELD_ALIAS, "LOOP",
       "TIT.15, TIT.16"},
      {"an alias nobody names", TABLE_TIT, 16, false, FIELD_ALIAS, "other", ""},
      {"another field", TABLE_TIT, 14, false, FIELD_NAME, "TIT.14", nullptr},
      {"a row of no tag kind", TABLE_GROUP, 1, true, FIELD_NAME, "x", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FieldValueList values(*FindRecordType(c.kind));
    values.SetText(c.field, c.text);
    std::optional<TagLinkTexts> edit =
        EditedLinkTexts(store_, c.kind, c.id, values.values(), c.insert);
    ASSERT_EQ(edit.has_value(), c.cycle != nullptr);
    if (!edit) continue;
    // The tags are listed by kind and id, not along the links, so the edited row may stand
    // anywhere in the list.
    EXPECT_EQ(FormatTagList(store_, CycleThroughEdit(store_, *edit)), c.cycle);
  }
  // Nothing was changed by asking.
  EXPECT_EQ(store_.schema().GetTable(TABLE_TIT).Find<TitRecord>(13)->tag.c1_item.Get(), "TIT.1");
}

// TIT.22 is named by a tag on a cycle but links nowhere, so it must not be counted in. A tag that
// names itself is a cycle of one.
TEST_F(TagLinksTest, StoredCyclesAreFoundHoweverLong) {
  AddTag<TitRecord>(20, "TIT.21");
  AddTag<TitRecord>(21, "TIT.20*2", "TIT.22");
  AddTag<TitRecord>(22, "");
  AddTag<TsRecord>(1, "TS.1");
  EXPECT_EQ(Cycles(), "[TS.1][TIT.20, TIT.21]");

  // A chain of thousands of tags that closes on itself: one cycle, found
  // without a deep recursion.
  constexpr int32_t kFirst = 1000, kCount = 5000;
  // The ids run from 1000 to 5999 and each row names the next, except the last, which names 1000
  // and closes the ring.
  for (int32_t id = kFirst; id < kFirst + kCount; ++id)
    AddTag<TitRecord>(id, ("TIT." + std::to_string(id + 1 == kFirst + kCount ? kFirst : id + 1))
                              .c_str());
  std::vector<std::vector<RowRef>> cycles = FindTagCycles(store_);
  // The two short cycles from above are still stored and come before the ring. The check must stop
  // the test on failure, as the lines below read the third entry.
  ASSERT_EQ(cycles.size(), 3u);
  EXPECT_EQ(cycles[2].size(), static_cast<size_t>(kCount));

  // The cycle of one tag, from the tags it reaches alone.
  EXPECT_EQ(CycleThroughTag(store_, {TABLE_TIT, kFirst + 7}), cycles[2]);
  // Starting from TIT.21 gives the same list as the full search, so the result does not depend on
  // the tag the search begins with.
  EXPECT_EQ(FormatTagList(store_, CycleThroughTag(store_, {TABLE_TIT, 21})), "TIT.20, TIT.21");
  EXPECT_EQ(FormatTagList(store_, CycleThroughTag(store_, {TABLE_TS, 1})), "TS.1");
  EXPECT_TRUE(CycleThroughTag(store_, {TABLE_TIT, 22}).empty());
  EXPECT_TRUE(CycleThroughTag(store_, {TABLE_TIT, 23}).empty());  // no such row
}

}  // namespace
}  // namespace model
