/*
 * Drives a group made by a server, with a recording sink in the place of an OPC client, and checks
 * the codes, values and batches that come out. The fixture makes the group; a test then adds
 * items, advises the sink, emits records on items and calls Turn to let the posted delivery run.
 * Adding an item queues a change by itself, so tests about later changes first run a turn and
 * clear the recorded calls. The shutdown test at the end builds its own store, data source and
 * loop, because it destroys the first two while the group is still held.
 */
#include "client/opc/opc_group.h"

#include "client/opc/opc_server.h"
#include "client/opc/opc_test_support.h"
#include "gtest/gtest.h"

namespace opc {
namespace {

using test::RecordingSink;

// A fixed timestamp for emitted records; small offsets tell successive records apart.
constexpr base::FileTime kTime = 134116992000000000ULL;

class OpcGroupTest : public test::OpcFixture {
 protected:
  // The checks are EXPECT because gtest's fatal assertions cannot be used in a constructor. 77 is
  // the client's handle for the group, which has to come back in OnDataChange.
  OpcGroupTest() {
    OpcServer::AddGroupResult r;
    EXPECT_EQ(server_->AddGroup(u"g", true, 0, 77, std::nullopt, std::nullopt, 0, ids::kOpcItemMgt,
                                &r),
              S_OK);
    group_ = base::RefPtr<OpcGroup>(static_cast<OpcGroup*>(r.group.get()));
  }

  // A null name makes an item without an id. Client handles follow the position and start at 100
  // in every call, so the second name gets 101. Callers that leave out the outputs get local ones,
  // since the group refuses null pointers.
  Result AddItems(std::vector<const char*> names, std::vector<OpcItemResult>* results = nullptr,
                  std::vector<Result>* errors = nullptr) {
    std::vector<OpcItemDef> items;
    uint32_t client = 100;
    for (const char* name : names) {
      OpcItemDef item;
      if (name) item.item_id = test::W(name);
      item.client_handle = client++;
      items.push_back(item);
    }
    std::vector<OpcItemResult> own_results;
    std::vector<Result> own_errors;
    return group_->AddItems(items, results ? results : &own_results,
                            errors ? errors : &own_errors);
  }
  // Returns the cookie that Unadvise needs. The sink gets nothing at this point, only changes
  // delivered from now on.
  uint32_t Advise(OpcObject* sink) {
    base::RefPtr<OpcObject> point;
    EXPECT_EQ(group_->FindConnectionPoint(ids::kOpcDataCallback, &point), S_OK);
    uint32_t cookie = 0;
    EXPECT_EQ(static_cast<ConnectionPoint*>(point.get())->Advise(sink, &cookie), S_OK);
    return cookie;
  }
  // The local reference ends on return, so the pointer is good only as long as the group keeps its
  // point.
  ConnectionPoint* Point() {
    base::RefPtr<OpcObject> point;
    group_->FindConnectionPoint(ids::kOpcDataCallback, &point);
    return static_cast<ConnectionPoint*>(point.get());
  }

  base::RefPtr<OpcServer> server_ = base::MakeRefCounted<OpcServer>(Source(), &metrix_);
  base::RefPtr<OpcGroup> group_;
  base::RefPtr<RecordingSink> sink_ = base::MakeRefCounted<RecordingSink>();
};

// Two adds queue two changes but post one delivery. The sinks are looked up when that delivery
// runs, so one advised after the adds still gets both.
TEST_F(OpcGroupTest, ItemsAddedThenAdvisedInOneTurnArriveInOneCallInOrder) {
  std::vector<OpcItemResult> results;
  ASSERT_EQ(AddItems({"TIT.1", "TS.1"}, &results), S_OK);
  EXPECT_EQ(results[0].server_handle, 0u);
  EXPECT_EQ(results[1].server_handle, 1u);
  EXPECT_EQ(results[0].access_rights, OPC_READABLE);
  // AddItem sets only the handle and the access rights; the type keeps its default.
  EXPECT_EQ(results[0].canonical_type, VT_EMPTY);
  Advise(sink_.get());
  Turn();
  ASSERT_EQ(sink_->calls.size(), 1u);
  const auto& call = sink_->calls[0];
  EXPECT_EQ(call.group, 77u);
  ASSERT_EQ(call.changes.size(), 2u);
  EXPECT_EQ(call.changes[0].client_handle, 100u);
  EXPECT_EQ(call.changes[1].client_handle, 101u);
  // Nothing known yet: empty and waiting for its first value.
  EXPECT_EQ(call.changes[0].value.type, VT_EMPTY);
  EXPECT_EQ(call.changes[0].quality, OPC_QUALITY_WAITING_FOR_INITIAL_DATA);
  // Both qualities are 0x20, below good, which is enough for S_FALSE; the master error stays S_OK
  // because no change carries an error.
  EXPECT_EQ(call.master_quality, S_FALSE);
  EXPECT_EQ(call.master_error, S_OK);
}

TEST_F(OpcGroupTest, ValuesAndQualitiesOfChanges) {
  ASSERT_EQ(AddItems({"TIT.1", "TS.1"}), S_OK);
  Advise(sink_.get());
  // Flushes the changes queued by adding the items, so that each case below sees just its own.
  Turn();
  sink_->calls.clear();
  struct Case {
    const char* item;
    model::TVQ tvq;
    VarType type;
    double value;
    uint16_t quality;
  } cases[] = {
      {"TS.1", {1.0, 0, kTime}, VT_BOOL, -1, 0xC0},
      {"TS.1", {0.0, 0, kTime + 1}, VT_BOOL, 0, 0xC0},
      {"TIT.1", {12.5, model::QUALITY_OFFLINE, kTime}, VT_R8, 12.5, 0x00},
      {"TIT.1", {3.0, model::QUALITY_MANUAL | model::QUALITY_SIMULATED, kTime + 2}, VT_R8, 3, 0xC0},
      {"TIT.1", {model::kNoValue, model::QUALITY_STALE, kTime + 3}, VT_EMPTY, 0, 0x00},
      {"TIT.1", {model::kNoValue, model::QUALITY_SPORADIC, kTime + 4}, VT_EMPTY, 0, 0x20},
      {"TIT.1", {4.0, model::QUALITY_MISCONFIGURED, kTime + 5}, VT_R8, 4, 0x00},
  };
  for (const auto& c : cases) {
    Item(c.item)->Emit(c.tvq);
    // One turn per record keeps every case in a batch of one; without it the records would pile up
    // in a single call.
    Turn();
    ASSERT_EQ(sink_->calls.size(), 1u) << c.item;
    const auto& call = sink_->calls[0];
    ASSERT_EQ(call.changes.size(), 1u);
    EXPECT_EQ(call.changes[0].value.type, c.type) << c.item << " " << c.tvq.value;
    EXPECT_EQ(call.changes[0].value.number, c.value);
    EXPECT_EQ(call.changes[0].quality, c.quality);
    EXPECT_EQ(call.changes[0].timestamp, c.tvq.time);
    EXPECT_EQ(call.master_quality, c.quality < 0xC0 ? S_FALSE : S_OK);
    sink_->calls.clear();
  }
}

// TIT.1 changes twice within the turn and both values arrive, with the change of TIT.2 between
// them: the queue keeps arrival order and does not fold records of one item together.
TEST_F(OpcGroupTest, ChangesAreBatchedPerTurnWithoutMerging) {
  ASSERT_EQ(AddItems({"TIT.1", "TIT.2"}), S_OK);
  Advise(sink_.get());
  Turn();
  sink_->calls.clear();
  Item("TIT.1")->Emit({1, 0, kTime});
  Item("TIT.2")->Emit({2, 0, kTime});
  Item("TIT.1")->Emit({3, 0, kTime + 1});
  EXPECT_EQ(group_->queued_count(), 3u);
  Turn();
  ASSERT_EQ(sink_->calls.size(), 1u);
  std::vector<double> values;
  for (const auto& change : sink_->calls[0].changes) values.push_back(change.value.number);
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
}

// DeliverChanges empties the queue before it looks for sinks. If the undelivered entry stayed, the
// next change would be the second in the queue and would post no task, so the 5 would never
// arrive.
TEST_F(OpcGroupTest, WithoutASinkADeliveryIsDroppedAndTheNextChangeStartsAnew) {
  ASSERT_EQ(AddItems({"TIT.1"}), S_OK);
  Turn();  // delivered to nobody
  EXPECT_EQ(group_->queued_count(), 0u);
  Advise(sink_.get());
  // Advising does not replay the dropped first value, so this turn brings nothing.
  Turn();
  EXPECT_TRUE(sink_->calls.empty());
  Item("TIT.1")->Emit({5, 0, kTime});
  Turn();
  ASSERT_EQ(sink_->calls.size(), 1u);
  EXPECT_EQ(sink_->calls[0].changes[0].value.number, 5);
}

// Five ids take four different ways out. "nonsense(" does not compile and gets its E_FAIL from the
// Resolve step, the null id is refused before any parsing, "Bad.Path" fails the check against the
// configuration, and the formula passes because only single names are checked.
TEST_F(OpcGroupTest, ItemCodesAndHandles) {
  std::vector<OpcItemResult> results;
  std::vector<Result> errors;
  EXPECT_EQ(AddItems({"TIT.1", "nonsense(", nullptr, "TIT.1+TIT.2", "Bad.Path"}, &results, &errors),
            S_FALSE);
  EXPECT_EQ(errors,
            (std::vector<Result>{S_OK, E_FAIL, E_INVALIDARG, S_OK, OPC_E_UNKNOWNITEMID}));
  EXPECT_EQ(results[0].server_handle, 0u);
  EXPECT_EQ(results[1].server_handle, 0u);  // zeroed: the code tells the failure
  EXPECT_EQ(results[1].access_rights, 0u);
  EXPECT_EQ(results[3].server_handle, 1u);  // a formula over items
  EXPECT_EQ(group_->item_count(), 2u);

  // 42 was never given out, so its entry fails while the removal of 0 still goes through.
  std::vector<uint32_t> remove = {0, 42};
  EXPECT_EQ(group_->RemoveItems(&remove, &errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<Result>{S_OK, E_FAIL}));
  ASSERT_EQ(AddItems({"TIT.2"}, &results), S_OK);
  // 0 is free again, but the counter has moved on to 2, so an old handle kept by a client does not
  // soon point to another item.
  EXPECT_EQ(results[0].server_handle, 2u);
  EXPECT_EQ(group_->RemoveItems(nullptr, &errors), E_INVALIDARG);
  // Called on the group itself, because the fixture's helper would put a vector in the place of
  // the null.
  EXPECT_EQ(group_->AddItems({}, nullptr, &errors), E_INVALIDARG);
}

// An item id naming no object is refused at once with the unknown-item
// code; before the configuration has loaded only what the schema can tell
// (the kind) is checked.
TEST_F(OpcGroupTest, AnItemIdNamingNoObjectIsUnknown) {
  // Each id has two expected codes. Where they differ, the check lets the id pass before loading
  // and the E_FAIL comes from resolving it: "TIT.99" has a known kind and a valid id, and
  // "NOALIAS" has no dot and might still be an alias. "TIT.0" is refused in both states because
  // its id already fails to parse.
  struct Case {
    const char* id;
    Result loaded;
    Result before_loading;
  } cases[] = {
      {"NOPE.1", OPC_E_UNKNOWNITEMID, OPC_E_UNKNOWNITEMID},
      {"TIT.0", OPC_E_UNKNOWNITEMID, OPC_E_UNKNOWNITEMID},
      {"TIT.99", OPC_E_UNKNOWNITEMID, E_FAIL},  // the row is known only once loaded
      {"TIT.99!Quality", OPC_E_UNKNOWNITEMID, E_FAIL},
      {"NOALIAS", OPC_E_UNKNOWNITEMID, E_FAIL},
      {"TIT.1", S_OK, S_OK},
      {"FREQ", S_OK, S_OK},
      {"TIT.1+TIT.2", S_OK, S_OK},  // a formula is left to its items
      {"{SUBS.1!x}", E_FAIL, E_FAIL},  // a channel path is the link's to judge
  };
  for (bool loaded : {true, false}) {
    std::optional<test::SmallStore> unloaded;
    if (!loaded) {
      unloaded.emplace(false);
      // AddItem asks the store source anew for each item, so the group made earlier sees the
      // unloaded store from here on.
      published_ = &unloaded->store;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.id) + (loaded ? " loaded" : " before loading"));
      std::vector<OpcItemResult> results;
      std::vector<Result> errors;
      const Result expected = loaded ? c.loaded : c.before_loading;
      // The call reports S_FALSE for any refused item; the code itself stands in the errors.
      EXPECT_EQ(AddItems({c.id}, &results, &errors), expected == S_OK ? S_OK : S_FALSE);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], expected);
      if (expected != S_OK) {
        EXPECT_EQ(results[0].access_rights, 0u);
      }
    }
    if (!loaded) published_ = nullptr;  // the unloaded store goes
  }
}

// A queued change is a copy with its own client handle and does not need the item any more.
// Removing the item destroys its link, so later records no longer reach the group.
TEST_F(OpcGroupTest, ARemovedItemsQueuedChangesStillGoButNoNewOnes) {
  std::vector<OpcItemResult> results;
  ASSERT_EQ(AddItems({"TIT.1"}, &results), S_OK);
  Advise(sink_.get());
  Turn();
  sink_->calls.clear();
  // Queued but not yet delivered when the item is removed below.
  Item("TIT.1")->Emit({1, 0, kTime});
  std::vector<uint32_t> handles = {results[0].server_handle};
  std::vector<Result> errors;
  ASSERT_EQ(group_->RemoveItems(&handles, &errors), S_OK);
  Turn();
  ASSERT_EQ(sink_->calls.size(), 1u);
  sink_->calls.clear();
  ASSERT_NE(Item("TIT.1"), nullptr);  // kept by the cache, followed by nobody
  Item("TIT.1")->Emit({2, 0, kTime + 1});
  Turn();
  EXPECT_TRUE(sink_->calls.empty());
}

// The add has posted a delivery that holds a reference to the group. It still runs after
// RemoveGroup, finds the group deleted and drops its batch.
TEST_F(OpcGroupTest, ARemovedGroupHeldOutsideAnswersFailAndDeliversNothing) {
  ASSERT_EQ(AddItems({"TIT.1"}), S_OK);
  Advise(sink_.get());
  ASSERT_EQ(server_->RemoveGroup(0, false), S_OK);  // a delivery is pending
  Turn();
  EXPECT_TRUE(sink_->calls.empty());
  EXPECT_EQ(AddItems({"TIT.1"}), E_FAIL);
  std::vector<uint32_t> handles = {0};
  // Filled beforehand to show that a refused call empties the output instead of leaving an old
  // S_OK in it.
  std::vector<Result> errors = {S_OK};
  EXPECT_EQ(group_->RemoveItems(&handles, &errors), E_FAIL);
  EXPECT_TRUE(errors.empty());
  std::vector<OpcItemDef> items(1);
  std::vector<OpcItemResult> results;
  // E_FAIL and not E_NOTIMPL: the deleted state is tested before anything else is answered.
  EXPECT_EQ(group_->ValidateItems(&items, false, &results, &errors), E_FAIL);
  EXPECT_EQ(group_->item_count(), 0u);
}

TEST_F(OpcGroupTest, UnprovidedMethodsAnswerNotImplemented) {
  std::vector<OpcItemDef> items(1);
  std::vector<OpcItemResult> results;
  std::vector<Result> errors;
  EXPECT_EQ(group_->ValidateItems(&items, false, &results, &errors), E_NOTIMPL);
  // Missing arguments are reported ahead of E_NOTIMPL.
  EXPECT_EQ(group_->ValidateItems(nullptr, false, &results, &errors), E_INVALIDARG);
  EXPECT_EQ(group_->SetActiveState(), E_NOTIMPL);
  EXPECT_EQ(group_->SetClientHandles(), E_NOTIMPL);
  EXPECT_EQ(group_->SetDatatypes(), E_NOTIMPL);
  EXPECT_EQ(group_->CreateEnumerator(), E_NOTIMPL);
}

TEST_F(OpcGroupTest, ConnectionPointRules) {
  ConnectionPoint* point = Point();
  base::RefPtr<OpcObject> other = base::MakeRefCounted<OpcServer>(Source(), &metrix_);
  // Starts at a nonzero value so that the check below proves a refused Advise sets the cookie to
  // zero.
  uint32_t cookie = 9;
  // A server object is no data callback, so the point does not accept it.
  EXPECT_EQ(point->Advise(other.get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION);
  auto second = base::MakeRefCounted<RecordingSink>();
  const uint32_t first_cookie = Advise(sink_.get());
  const uint32_t second_cookie = Advise(second.get());
  EXPECT_NE(first_cookie, second_cookie);
  Guid iid;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, ids::kOpcDataCallback);
  base::RefPtr<OpcObject> container;
  EXPECT_EQ(point->GetConnectionPointContainer(&container), S_OK);
  EXPECT_EQ(container.get(), group_.get());
  base::RefPtr<OpcObject> none;
  // The group has a single point, so asking for another callback interface finds no connection
  // point.
  EXPECT_EQ(group_->FindConnectionPoint(ids::kOpcHdaDataCallback, &none), CONNECT_E_NOCONNECTION);

  // The first sink unadvises the second during its call: the second is
  // passed over in that delivery.
  sink_->hook = [&] { point->Unadvise(second_cookie); };
  ASSERT_EQ(AddItems({"TIT.1"}), S_OK);
  Turn();
  EXPECT_EQ(sink_->calls.size(), 1u);
  EXPECT_TRUE(second->calls.empty());
  // The cookie is already gone, which shows that the hook ran and that the second sink was skipped
  // for this reason.
  EXPECT_EQ(point->Unadvise(second_cookie), CONNECT_E_NOCONNECTION);
}

// A held point must not keep its group alive. No item is added here on purpose of the check: a
// posted delivery would hold a reference to the group, and the container would still be found.
TEST_F(OpcGroupTest, APointHeldAfterItsGroupWentHasNoContainer) {
  base::RefPtr<OpcObject> point;
  ASSERT_EQ(group_->FindConnectionPoint(ids::kOpcDataCallback, &point), S_OK);
  server_.reset();
  group_.reset();
  base::RefPtr<OpcObject> container;
  EXPECT_EQ(static_cast<ConnectionPoint*>(point.get())->GetConnectionPointContainer(&container),
            E_FAIL);
}

// The end of the program while an outside client still holds a group with
// items and a pending delivery: the links go before the data link does,
// and the group outlives both without touching them.
TEST(OpcShutdownTest, AGroupHeldWhileTheProgramEndsTouchesNothingGone) {
  // The stopped state is shared by all objects of the process, so the test starts from a running
  // state and restores it at the end.
  RestartObjects();
  // Has to exist before the item is added; with no current loop QueueChange would discard the
  // change and no delivery would be pending.
  base::IoMessageLoop loop;
  base::RefPtr<OpcGroup> held;
  base::RefPtr<RecordingSink> sink = base::MakeRefCounted<RecordingSink>();
  {
    // Locals are destroyed in reverse order, so the server goes first, then the data source, then
    // the store that both were built on.
    auto small = std::make_unique<test::SmallStore>();
    auto metrix =
        std::make_unique<test::RowMetrixData>(&small->store, std::set<std::string>{"TIT.1"});
    auto server = base::MakeRefCounted<OpcServer>(small->source(), metrix.get());
    OpcServer::AddGroupResult r;
    ASSERT_EQ(server->AddGroup(u"g", true, 0, 1, std::nullopt, std::nullopt, 0,
                               ids::kConnectionPointContainer, &r),
              S_OK);
    held = base::RefPtr<OpcGroup>(static_cast<OpcGroup*>(r.group.get()));
    base::RefPtr<OpcObject> point;
    ASSERT_EQ(held->FindConnectionPoint(ids::kOpcDataCallback, &point), S_OK);
    uint32_t cookie;
    ASSERT_EQ(static_cast<ConnectionPoint*>(point.get())->Advise(sink.get(), &cookie), S_OK);
    std::vector<OpcItemResult> results;
    std::vector<Result> errors;
    ASSERT_EQ(held->AddItems({{.item_id = u"TIT.1"}}, &results, &errors), S_OK);
    // Reaches the group through OnShutDown, which marks it deleted and destroys its links while
    // the data source still exists.
    ShutDownObjects();
    EXPECT_TRUE(held->deleted());
    EXPECT_EQ(held->item_count(), 0u);
    base::RefPtr<OpcGroup> late;
    // The stopped state is tested before a group is built, so the empty source and the null data
    // source are never used.
    EXPECT_EQ(CreateOpcGroup({}, nullptr, &late), CO_E_SERVER_STOPPING);
    // The data link and the store go; the server object with them.
  }
  // Runs the delivery posted before the shutdown, now that store and data source are gone; the
  // deleted flag stops it before any sink is called.
  test_support::RunTurns(loop, 3);
  EXPECT_TRUE(sink->calls.empty());
  std::vector<OpcItemResult> results;
  std::vector<Result> errors;
  // Refused before the group would call its store source or use its data pointer, both of which
  // refer to destroyed objects by now.
  EXPECT_EQ(held->AddItems({{.item_id = u"TIT.1"}}, &results, &errors), E_FAIL);
  held.reset();
  RestartObjects();
}

}  // namespace
}  // namespace opc
