/*
 * Checks the tree models, the equipment states and the value links against the small TreeStore
 * configuration. A test changes the store, emits channel values or calls a model directly, then
 * compares the recorded notifications, the node map, the pictures or the children's texts with
 * fixed expectations. Indexes in the expected logs follow from how many children TreeStore gives
 * each group, so a change to that store shifts them. Fixture members are declared in dependency
 * order: the store first, then what points to it, the observer last.
 */
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/app/current_objects.h"
#include "client/views/tree/object_value_links.h"
#include "client/views/tree/objects_tree_model.h"
#include "client/views/tree/tree_test_support.h"
#include "client/views/tree/value_specs.h"
#include "client/views/tree/view_nodes.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/item_path.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace views {
namespace {

using test::Children;
using test::RecordingObserver;
using test::TreeStore;

// Destruction runs in reverse order of declaration: the observer unregisters while the model still
// exists, and the model goes before the store it reads.
class ObjectTreeModelTest : public ::testing::Test {
 protected:
  // The observer is a member and so is registered before this body runs; whatever Attach() might
  // report would land in its log.
  ObjectTreeModelTest() { model_.Attach(); }
  ObjectNode* ViewOf(model::TableKind kind, int32_t id) {
    return model_.FindNode(store_.Node(kind, id));
  }

  base::IoMessageLoop loop_;
  TreeStore store_;
  ObjectTreeModel model_{&store_.store, 0};
  RecordingObserver observer_{&model_};
};

TEST_F(ObjectTreeModelTest, BuildsTheWholeTreeWithPicturesAndOneNodePerObject) {
  ViewNode* root = model_.root();
  EXPECT_EQ(root->GetText(0), "Все объекты");
  EXPECT_EQ(root->GetImage(), 0);
  EXPECT_EQ(model_.node_map().size(), 8u);  // the root and seven objects
  const std::vector<std::string> top = Children(root);
  // Compared as sets, because only the membership of the root's children is checked here, not
  // their order.
  EXPECT_EQ(std::set<std::string>(top.begin(), top.end()),
            (std::set<std::string>{"Подстанция", "Резерв", "Частота"}));

  // Groups expect picture 0 and signals picture 1. GROUP.2 and TIT.1 check two levels of nesting,
  // TIT.3 a signal directly at the root.
  struct Case {
    model::TableKind kind;
    int32_t id;
    int32_t image;
    const char* parent;
  } cases[] = {
      {model::TABLE_GROUP, 1, 0, "Все объекты"}, {model::TABLE_GROUP, 2, 0, "Подстанция"},
      {model::TABLE_TS, 1, 1, "Подстанция"},     {model::TABLE_TIT, 1, 1, "Ячейка"},
      {model::TABLE_TIT, 3, 1, "Все объекты"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ObjectNode* node = ViewOf(c.kind, c.id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetImage(), c.image);
    EXPECT_EQ(node->parent()->GetText(0), c.parent);
    // The same picture must come back through the model's item interface, not only from the node
    // itself.
    EXPECT_EQ(model_.GetImage(ItemOf(node)), c.image);
  }
  // GROUP.3 is the store's empty group. Index 99 lies far past the root's three children and gives
  // null.
  EXPECT_EQ(model_.GetChildCount(ItemOf(ViewOf(model::TABLE_GROUP, 3))), 0);
  EXPECT_EQ(model_.GetChild(model_.GetRoot(), 99), nullptr);
  // Building the tree in Attach() is silent: the observer was there before it and heard nothing.
  EXPECT_TRUE(observer_.log.empty());
}

// Compares the complete log of one store change, order included. Insertion indexes follow from the
// child counts: TIT.3 moved into GROUP.1, which has two children, lands at 2, and GROUP.2 moved
// into the empty GROUP.3 lands at 0.
TEST(ObjectTreeModelChangesTest, FollowsTheStoresChangesWithItsNotifications) {
  // Every change of a row ends with a change notification of its node.
  struct Case {
    const char* what;
    model::RowRef moved;  // the node whose old index the removal names
    std::function<void(TreeStore&)> change;
    std::vector<std::string> log;  // "@" stands for the old index
    model::RowRef group;           // whose children are checked afterwards
    std::vector<std::string> children;
  } cases[] = {
      {"an add lands last", {}, [](TreeStore& s) { s.AddTag<model::TitRecord>(9, 2, "Мощность"); },
       {"+Ячейка 2 1", "~Мощность"}, {model::TABLE_GROUP, 2}, {"Ток", "Напряжение", "Мощность"}},
      {"a move is one removal and one insertion at the end", {model::TABLE_TIT, 3},
       [](TreeStore& s) { s.SetParent(model::TABLE_TIT, 3, 1); },
       {"-Все объекты @ 1", "+Подстанция 2 1", "~Частота"}, {model::TABLE_GROUP, 1},
       {"Выключатель", "Ячейка", "Частота"}},
      {"a moved group keeps its subtree", {model::TABLE_GROUP, 2},
       [](TreeStore& s) { s.SetParent(model::TABLE_GROUP, 2, 3); },
       {"-Подстанция @ 1", "+Резерв 0 1", "~Ячейка"}, {model::TABLE_GROUP, 2},
       {"Ток", "Напряжение"}},
      {"a rename is two changes", {}, [](TreeStore& s) { s.Rename(model::TABLE_TS, 1, "QF1"); },
       {"~QF1", "~QF1"}, {model::TABLE_GROUP, 1}, {"QF1", "Ячейка"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own store and model, so no index or log depends on the cases before it.
    base::IoMessageLoop loop;
    TreeStore store;
    ObjectTreeModel model(&store.store, 0);
    model.Attach();
    RecordingObserver observer(&model);
    std::vector<std::string> expected = c.log;
    // The old index depends on the store's order, so it is read from the parent before the change
    // runs and put in place of the "@". With the node at index 2, "-Все объекты @ 1" becomes "-Все
    // объекты 2 1". Cases whose moved kind is TABLE_NONE expect no removal and skip this.
    if (c.moved.kind != model::TABLE_NONE) {
      const ObjectNode* node = model.FindNode(store.Node(c.moved.kind, c.moved.id));
      const std::string index = std::to_string(node->parent()->IndexOf(node));
      expected[0].replace(expected[0].find('@'), 1, index);
    }
    c.change(store);
    EXPECT_EQ(observer.log, expected);
    const ObjectNode* group = model.FindNode(store.Node(c.group.kind, c.group.id));
    const std::vector<std::string> texts = Children(group);
    // The tree's own order of older children is the store's; new ones come last.
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()),
              std::set<std::string>(c.children.begin(), c.children.end()));
    if (c.log[0][0] == '+' || c.log.size() == 3) {
      ASSERT_FALSE(texts.empty());
    }
  }
}

TEST_F(ObjectTreeModelTest, RemovingAGroupTakesEveryNodeBelowItOutOfTheMap) {
  // The model's own notification for a group reported alone: one removal.
  ObjectNode* group = ViewOf(model::TABLE_GROUP, 2);
  // Read before the removal, while the node still hangs under its parent.
  const int32_t index = group->parent()->IndexOf(group);
  // The model is told directly and the store is left alone, so Node() still finds the group and
  // its two signals below, while the model no longer has nodes for them. The map shrinks from
  // eight to five: the group, TIT.1 and TIT.2 go.
  model_.OnObjectRemoved(store_.Node(model::TABLE_GROUP, 2));
  EXPECT_EQ(observer_.log, std::vector<std::string>{"-Подстанция " + std::to_string(index) + " 1"});
  EXPECT_EQ(model_.FindNode(store_.Node(model::TABLE_TIT, 1)), nullptr);
  EXPECT_EQ(model_.FindNode(store_.Node(model::TABLE_TIT, 2)), nullptr);
  EXPECT_EQ(model_.node_map().size(), 5u);

  // The store's deletion of a whole group: what is left matches the tree.
  store_.store.ApplyRowDelete(model::TABLE_GROUP, 1);
  // What is left must still pair each key with the node made for that very object.
  for (const auto& [object, node] : model_.node_map()) EXPECT_EQ(node->object(), object);
  EXPECT_EQ(model_.FindNode(store_.Node(model::TABLE_TS, 1)), nullptr);
}

TEST_F(ObjectTreeModelTest, LookUpsThatFindNothingDoNothing) {
  // Reports about objects the model has no node for: no notification, no
  // node under a null parent.
  model::ObjectTreeNode* orphan = store_.Node(model::TABLE_TIT, 1);
  // This first removal is a real one and is logged, hence the clear after it. The store keeps the
  // object, so the pointer stays usable for the three reports that follow, which find no node.
  model_.OnObjectRemoved(store_.Node(model::TABLE_TIT, 1));
  observer_.log.clear();
  model_.OnObjectRemoved(orphan);
  model_.OnObjectChanged(orphan);
  model_.OnObjectChanged2(orphan, {});
  EXPECT_TRUE(observer_.log.empty());

  // A row whose group does not exist stays out of the model; moved under a
  // known group, it comes in with one insertion.
  store_.AddTag<model::TitRecord>(20, 77, "Потерянный");
  EXPECT_TRUE(observer_.log.empty());
  store_.AddGroup(77, 3, "Найденная");
  store_.SetParent(model::TABLE_TIT, 20, 3);
  const ObjectNode* found = ViewOf(model::TABLE_TIT, 20);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->parent()->GetText(0), "Резерв");
}

// The leaving observer removes itself from inside its removal callback. It is registered before
// the staying one, so the staying one comes after it and would be the one to miss calls if the
// list were disturbed. The move of TIT.3 gives three notifications, of which the leaving observer
// sees just the first.
TEST_F(ObjectTreeModelTest, AnObserverThatLeavesWhileToldDoesNotStopTheOthers) {
  RecordingObserver leaving(&model_);
  leaving.leave_on_removal = true;
  RecordingObserver staying(&model_);
  store_.SetParent(model::TABLE_TIT, 3, 3);
  ASSERT_EQ(leaving.log.size(), 1u);
  EXPECT_EQ(leaving.log[0][0], '-');
  EXPECT_EQ(staying.log.size(), 3u);  // removal, insertion, change
  EXPECT_FALSE(model_.HasObserver(&leaving));
}

// A load builds the trees anew, so the model has to drop its nodes and make new ones for the new
// objects. The size shows that nothing was lost or doubled, and the root and the map entries show
// that the nodes point into the new tree.
TEST_F(ObjectTreeModelTest, FollowsTheNewTreesWhenTheStoreLoadsAgain) {
  store_.store.OnLoaded();
  EXPECT_EQ(model_.node_map().size(), 8u);
  EXPECT_EQ(model_.root_node()->object(), store_.store.trees()[0]->root());
  for (const auto& [object, node] : model_.node_map()) EXPECT_EQ(node->object(), object);
  // What the reload itself reported is not checked; the log starts afresh for the add. That add
  // proves the model listens to the new tree, and lands at index 0 because GROUP.3 is empty.
  observer_.log.clear();
  store_.AddTag<model::TitRecord>(9, 3, "Новый");
  EXPECT_EQ(observer_.log, (std::vector<std::string>{"+Резерв 0 1", "~Новый"}));
}

// A store without a single row still has its trees after OnLoaded(), each with a root. The root's
// text is asked with 3 here, not 0, and is the same.
TEST(ObjectTreeModelEmptyTest, AnEmptyTreeHasARootWithoutChildren) {
  model::TestConfigStore store;
  store.OnLoaded();
  ObjectTreeModel model(&store, 0);
  model.Attach();
  EXPECT_EQ(model.GetChildCount(model.GetRoot()), 0);
  EXPECT_EQ(model.GetText(model.GetRoot(), 3), "Все объекты");
}

// Plain overrides nothing but GetText, so the checks reach the defaults of ViewNode: picture -1
// and unchecked.
TEST(ViewNodeTest, APlainNodeHasNoPictureAndNoCheck) {
  struct Plain : ViewNode {
    std::string GetText(int32_t) const override { return "x"; }
  } node;
  EXPECT_EQ(node.GetImage(), -1);
  EXPECT_FALSE(node.IsChecked());
}

// The equipment and its "Enabled" and "Online" channels as test items.
class ValueSpecTest : public ::testing::Test {
 protected:
  // Builds the names with the same function ValueSpec uses to resolve its links, so the test items
  // and the specs meet on the same paths.
  static std::string Channel(model::TableKind kind, int32_t id, const char* channel) {
    return model::FormatItemPath(channel, kind, id);
  }
  // Three of the four equipment objects get both channels. MODBUS_PORTS.1 gets none, which leaves
  // its spec without sources.
  ValueSpecTest()
      : metrix_({Channel(model::TABLE_SUBS, 1, "Enabled"), Channel(model::TABLE_SUBS, 1, "Online"),
                 Channel(model::TABLE_IEC_LINK, 1, "Enabled"),
                 Channel(model::TABLE_IEC_LINK, 1, "Online"),
                 Channel(model::TABLE_IEC_DEV, 1, "Enabled"),
                 Channel(model::TABLE_IEC_DEV, 1, "Online")}) {}

  // Works only for the channels listed in the constructor, as the item found is used without a
  // check.
  void Emit(model::TableKind kind, int32_t id, const char* channel, double value,
            uint32_t qualifier = 0) {
    model::TVQ tvq;
    tvq.value = value;
    tvq.qualifier = qualifier;
    tvq.time = 1;
    metrix_.Get(Channel(kind, id, channel))->Emit(tvq);
  }

  base::IoMessageLoop loop_;
  TreeStore store_;
  model::TestMetrixData metrix_;
  base::ExitCallbackStack exit_stack_;
};

// The rows follow the order of the checks in StateOf. Enabled 0 gives state 1 whether Online is 1
// or has no value; Enabled 5 counts as on like 1 does; a failed quality or a missing value gives
// 0, for Online only once Enabled is on.
TEST_F(ValueSpecTest, TheStatesAndTheirPictures) {
  constexpr double kNone = model::kNoValue;
  struct Case {
    double enabled;
    uint32_t enabled_quality;
    double online;
    uint32_t online_quality;
    int32_t state;
    int32_t image;
  } cases[] = {
      {0, 0, 1, 0, 1, 7},     {0, 0, kNone, 0, 1, 7}, {1, 0, kNone, 0, 0, 6},
      {5, 0, 1, 0, 3, 2},     {1, 0, 0, 0, 2, 3},     {1, model::QUALITY_FAILED, 1, 0, 0, 6},
      {1, 0, 1, model::QUALITY_FAILED, 0, 6}, {kNone, 0, 1, 0, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " " << c.online);
    model::TVQ enabled, online;
    enabled.value = c.enabled;
    enabled.qualifier = c.enabled_quality;
    online.value = c.online;
    online.qualifier = c.online_quality;
    EXPECT_EQ(ValueSpec::StateOf(enabled, online), c.state);
    EXPECT_EQ(SubsystemNode::ImageOfState(c.state), c.image);
  }
}

class SpecRecorder : public app::EquipmentStateListener {
 public:
  void OnSpecStateChanged(uint8_t kind, int32_t id, int32_t state) override {
    log.push_back(std::to_string(kind) + "." + std::to_string(id) + "=" + std::to_string(state));
  }
  std::vector<std::string> log;
};

TEST_F(ValueSpecTest, SpecsFollowTheChannelsAndTheTree) {
  // Declared before the model, whose destructor unregisters from it, so the registry must be the
  // last to go.
  ValueSpecRegistry specs(&store_.store, &metrix_);
  SubsystemTreeModel model(&store_.store, &specs);
  model.Attach();
  RecordingObserver observer(&model);
  ValueSpecRegistry* registry = &specs;
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->spec_count(), 4u);  // every object below the root
  EXPECT_EQ(model.root()->GetText(0), "Все оборудование");
  SpecRecorder recorder;
  registry->AddListener(&recorder);

  // A port without channels stays unknown.
  EXPECT_EQ(registry->GetState(model::TABLE_MODBUS_PORTS, 1), 0);
  const ObjectNode* device = model.FindNode(store_.Node(model::TABLE_IEC_DEV, 1));
  ASSERT_NE(device, nullptr);
  // Picture 6 belongs to state 0: the channels exist, but nothing has been emitted yet.
  EXPECT_EQ(device->GetImage(), 6);

  // Enabled alone changes nothing, since Online has no value and the state stays 0. Online 1 then
  // gives 3, Online 2 is still 3, and Enabled 0 gives 1. Four emits thus make two state changes,
  // and both logs have two lines.
  Emit(model::TABLE_IEC_DEV, 1, "Enabled", 1);
  Emit(model::TABLE_IEC_DEV, 1, "Online", 1);
  EXPECT_EQ(device->GetImage(), 2);
  Emit(model::TABLE_IEC_DEV, 1, "Online", 2);  // same state: no notification
  Emit(model::TABLE_IEC_DEV, 1, "Enabled", 0);
  EXPECT_EQ(device->GetImage(), 7);
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"11.1=3", "11.1=1"}));
  EXPECT_EQ(observer.log, (std::vector<std::string>{"~КП", "~КП"}));

  // A new device gets a spec; a removed one loses it.
  store_.Add<model::IecDevRecord>(2, 1, "КП 2");
  EXPECT_NE(registry->Find({model::TABLE_IEC_DEV, 2}), nullptr);
  store_.store.ApplyRowDelete(model::TABLE_IEC_DEV, 1);
  EXPECT_EQ(registry->Find({model::TABLE_IEC_DEV, 1}), nullptr);
  // With its spec gone the object reads as unknown, the same 0 as a port without channels.
  EXPECT_EQ(registry->GetState(model::TABLE_IEC_DEV, 1), 0);
  // The recorder is declared after the registry and is destroyed first, so it has to leave the
  // listener list before the scope ends.
  registry->RemoveListener(&recorder);
}

// Every load builds the trees anew, and the allocator may well hand the new
// tree the old one's address: the specs must follow the new tree all the same.
TEST_F(ValueSpecTest, SpecsFollowTheNewTreeWhenTheStoreLoadsAgain) {
  ValueSpecRegistry specs(&store_.store, &metrix_);
  SubsystemTreeModel model(&store_.store, &specs);
  model.Attach();
  ValueSpecRegistry* registry = &specs;
  ASSERT_NE(registry, nullptr);
  // Three loads in a row, as the reuse of an address is up to the allocator each time.
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    store_.store.OnLoaded();
    // Still four: the specs of the old tree are replaced, not added to.
    EXPECT_EQ(registry->spec_count(), 4u);
    // Looked up again after each load, because the node from the round before belonged to the old
    // tree.
    const ObjectNode* device = model.FindNode(store_.Node(model::TABLE_IEC_DEV, 1));
    ASSERT_NE(device, nullptr);
    Emit(model::TABLE_IEC_DEV, 1, "Enabled", 1);
    Emit(model::TABLE_IEC_DEV, 1, "Online", 1);
    EXPECT_EQ(registry->GetState(model::TABLE_IEC_DEV, 1), 3);
    EXPECT_EQ(device->GetImage(), 2);
    Emit(model::TABLE_IEC_DEV, 1, "Enabled", 0);
    EXPECT_EQ(device->GetImage(), 7);
  }
}

// For a group FormatItemPath returns the channel name alone, so a ValueSpec of that kind would
// resolve to the plain items "Enabled" and "Online". For a device the path differs from the bare
// name.
TEST_F(ValueSpecTest, AGroupGetsLinksOnTheBareChannelNames) {
  EXPECT_EQ(model::FormatItemPath("Enabled", model::TABLE_GROUP, 1), "Enabled");
  EXPECT_NE(model::FormatItemPath("Enabled", model::TABLE_IEC_DEV, 1), "Enabled");
}

class ObjectsTreeModelTest : public ::testing::Test {
 protected:
  // current_ is declared before model_: the model registers with it when constructed and takes
  // itself off when destroyed.
  ObjectsTreeModelTest() { model_.Attach(); }
  bool Checked(model::TableKind kind, int32_t id) {
    return model_.FindNode(store_.Node(kind, id))->IsChecked();
  }
  // The names come in the order of the node map, which is not the order of the tree, so the
  // callers use only their number.
  std::vector<std::string> CheckedNames() {
    std::vector<std::string> names;
    for (const auto& [object, node] : model_.node_map())
      if (node->IsChecked()) names.push_back(node->GetText(0));
    return names;
  }

  TreeStore store_;
  app::CurrentObjects current_;
  ObjectsTreeModel model_{&store_.store, &current_};
  RecordingObserver observer_{&model_};
};

TEST_F(ObjectsTreeModelTest, MarksTheObjectsOfTheActiveView) {
  EXPECT_EQ(current_.GetObjectsListener(), &model_);
  // TIT.99 has no node, and the pass goes over the nodes rather than the reported set, so three
  // references give two marks and two notifications.
  model_.ObjectsReplaced({{model::TABLE_TS, 1}, {model::TABLE_TIT, 2}, {model::TABLE_TIT, 99}});
  EXPECT_EQ(CheckedNames().size(), 2u);
  EXPECT_TRUE(Checked(model::TABLE_TS, 1));
  EXPECT_TRUE(Checked(model::TABLE_TIT, 2));
  EXPECT_EQ(observer_.log.size(), 2u);

  // The cases share one model and build on each other: the second repeats the first and must be
  // silent, the third clears a mark set above.
  struct Case {
    model::RowRef object;
    bool added;
    std::vector<std::string> log;
  } cases[] = {
      {{model::TABLE_TIT, 3}, true, {"~Частота"}},
      {{model::TABLE_TIT, 3}, true, {}},  // the same again: nothing
      {{model::TABLE_TS, 1}, false, {"~Выключатель"}},
      {{model::TABLE_TIT, 42}, true, {}},  // no such object
  };
  for (const Case& c : cases) {
    observer_.log.clear();
    model_.ObjectChanged(c.object, c.added);
    EXPECT_EQ(observer_.log, c.log);
  }
  observer_.log.clear();
  // TIT.2 from the first report and TIT.3 from the cases are checked at this point, TS.1 no longer
  // is; clearing everything therefore gives two notifications.
  model_.ObjectsReplaced({});
  EXPECT_TRUE(CheckedNames().empty());
  EXPECT_EQ(observer_.log.size(), 2u);
}

TEST_F(ObjectsTreeModelTest, AModelLeavesThePlaceOnlyWhileItHoldsIt) {
  {
    // A page switch: the new view's model is made before the old one goes.
    auto newer = std::make_unique<ObjectsTreeModel>(&store_.store, &current_);
    // Constructing the newer model is enough to take the place from model_.
    EXPECT_EQ(current_.GetObjectsListener(), newer.get());
    // The old one going away leaves the newer one registered.
    current_.RemoveObjectsListener(&model_);
    EXPECT_EQ(current_.GetObjectsListener(), newer.get());
  }
  // The newer model held the place when its scope ended, so its destructor emptied it. The place
  // does not fall back to model_.
  EXPECT_EQ(current_.GetObjectsListener(), nullptr);
}

// The objects tree lists a group's objects as every sorted view does,
// whatever their order in the configuration: new, moved and renamed ones
// go to their place, and the notifications name that place.
TEST(ObjectsTreeModelOrderTest, ObjectsStandInTheNaturalOrderOfTheirNames) {
  // The rows get the id 10 plus the number in their name: "ТИТ 1" is TIT.11 and "ТИТ 9" is TIT.19,
  // the two renamed further down.
  TreeStore store;
  // Made last first, as a series of channels ends up in the tree.
  for (int32_t n : {10, 9, 2, 1})
    store.AddTag<model::TitRecord>(10 + n, 3, ("ТИТ " + std::to_string(n)).c_str());
  store.store.OnLoaded();
  app::CurrentObjects current;
  ObjectsTreeModel model(&store.store, &current);
  model.Attach();
  RecordingObserver observer(&model);
  const ViewNode* spare = model.FindNode(store.Node(model::TABLE_GROUP, 3));
  ASSERT_NE(spare, nullptr);
  // Numbers inside the names compare by value; as plain strings "ТИТ 10" would come before "ТИТ
  // 2".
  EXPECT_EQ(Children(spare), (std::vector<std::string>{"ТИТ 1", "ТИТ 2", "ТИТ 9", "ТИТ 10"}));
  EXPECT_EQ(Children(model.root()), (std::vector<std::string>{"Подстанция", "Резерв", "Частота"}));

  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> children;
    std::vector<std::string> log;
  };
  // The cases run on one store, each starting from the children the one before left. "Частота"
  // leaves index 2 of the root and goes behind five siblings, to index 5. "ТИТ 1" renamed to "ТИТ
  // 11" is taken out at 0 and put back at 4, counted after its removal. "ТИТ 09" still stands
  // between 3 and 10, so only the two changes are reported.
  const Case kCases[] = {
      {"a new one", [&] { store.AddTag<model::TitRecord>(30, 3, "ТИТ 3"); },
       {"ТИТ 1", "ТИТ 2", "ТИТ 3", "ТИТ 9", "ТИТ 10"}, {"+Резерв 2 1", "~ТИТ 3"}},
      {"one moved in", [&] { store.SetParent(model::TABLE_TIT, 3, 3); },
       {"ТИТ 1", "ТИТ 2", "ТИТ 3", "ТИТ 9", "ТИТ 10", "Частота"},
       {"-Все объекты 2 1", "+Резерв 5 1", "~Частота"}},
      {"renamed", [&] { store.Rename(model::TABLE_TIT, 11, "ТИТ 11"); },
       {"ТИТ 2", "ТИТ 3", "ТИТ 9", "ТИТ 10", "ТИТ 11", "Частота"},
       {"-Резерв 0 1", "+Резерв 4 1", "~ТИТ 11", "~ТИТ 11"}},
      {"renamed in place", [&] { store.Rename(model::TABLE_TIT, 19, "ТИТ 09"); },
       {"ТИТ 2", "ТИТ 3", "ТИТ 09", "ТИТ 10", "ТИТ 11", "Частота"}, {"~ТИТ 09", "~ТИТ 09"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    observer.log.clear();
    c.change();
    EXPECT_EQ(Children(spare), c.children);
    EXPECT_EQ(observer.log, c.log);
  }
  // The plain model keeps the configuration's own order.
  ObjectTreeModel plain(&store.store, 0);
  plain.Attach();
  std::vector<std::string> own = Children(plain.FindNode(store.Node(model::TABLE_GROUP, 3)));
  EXPECT_NE(own, Children(spare));
  // Sorted on both sides to show that the two models differ in order only and hold the same
  // children.
  std::sort(own.begin(), own.end());
  std::vector<std::string> sorted = Children(spare);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(own, sorted);
}

// Links of the objects view.
class ValueLinksTest : public ::testing::Test, public model::ItemLinkListener {
 protected:
  // One item for each signal of the store, so that the links have sources to resolve to.
  ValueLinksTest() : metrix_({"TS.1", "TIT.1", "TIT.2", "TIT.3"}) { model_.Attach(); }
  const ViewNode* ViewOf(model::TableKind kind, int32_t id) {
    return model_.FindNode(store_.Node(kind, id));
  }

  base::IoMessageLoop loop_;
  TreeStore store_;
  model::TestMetrixData metrix_;
  ObjectTreeModel model_{&store_.store, 0};
  // The fixture is itself the link listener but overrides none of its methods: the checks are
  // about which links exist, not about their values.
  ObjectValueLinks links_{&store_.store, &metrix_, this};
  std::set<const ViewNode*> expanded_;
};

TEST_F(ValueLinksTest, LinksFollowExpansionAndARemovedSubtreeTakesItsLinks) {
  // Expansion is not known to the model, so the links ask for it through this predicate.
  const auto expanded = [this](const ViewNode* node) { return expanded_.contains(node); };
  const ViewNode* substation = ViewOf(model::TABLE_GROUP, 1);
  const ViewNode* cell = ViewOf(model::TABLE_GROUP, 2);
  expanded_ = {model_.root(), substation, cell};
  links_.OnExpanding(model_.root(), true, expanded);
  // TIT.3 at the root, TS.1 in the substation, TIT.1 and TIT.2 in the cell.
  EXPECT_EQ(links_.size(), 4u);
  ASSERT_NE(links_.Find(ViewOf(model::TABLE_TIT, 1)), nullptr);
  EXPECT_NE(links_.Find(ViewOf(model::TABLE_TIT, 1))->source(), nullptr);
  // A group gets no link of its own, even when expanded.
  EXPECT_EQ(links_.Find(substation), nullptr);

  // Collapsing the substation drops its signals and those of the cell.
  links_.OnExpanding(substation, false, expanded);
  EXPECT_EQ(links_.size(), 1u);
  // expanded_ was never changed and still holds the cell, so opening the substation brings back
  // TS.1 and also the cell's TIT.1 and TIT.2: one link grows to four.
  links_.OnExpanding(substation, true, expanded);
  EXPECT_EQ(links_.size(), 4u);

  // The substation's removal: the links of its whole subtree go.
  const ViewNode* root = model_.root();
  // Called by hand while the model still has the nodes, so the index can be read and the subtree
  // walked. TIT.3 at the root is the one link left.
  links_.OnRemoved(root, root->IndexOf(substation), 1);
  EXPECT_EQ(links_.size(), 1u);
  EXPECT_EQ(links_.NodeOfLink(links_.Find(ViewOf(model::TABLE_TIT, 3))), ViewOf(model::TABLE_TIT, 3));
}

}  // namespace
}  // namespace views
