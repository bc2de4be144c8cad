/*
 * Drives an OpcServer through its public calls over the fixture's configured objects, checking
 * result codes together with the state left behind. Two helpers shorten the common calls: Add
 * makes a group with plain defaults, and Browse turns a listing into narrow strings for
 * comparison. Group tests cover handles, names, refusals and the life of a group after its server;
 * browse tests walk from the root through GROUP.2 and GROUP.3. Expected names and ids depend on
 * the fixture's objects, so changing those means changing these lists.
 */
#include "client/opc/opc_server.h"

#include "client/opc/opc_test_support.h"
#include "gtest/gtest.h"

namespace opc {
namespace {

using test::N;
using test::W;

// Each test gets a fresh fixture and so a fresh server, which is why the first handle is 0 and
// browsing starts at the root.
class OpcServerTest : public test::OpcFixture {
 protected:
  // AddGroup with the defaults of a plain client; the group's handle.
  Result Add(std::optional<std::u16string> name, uint32_t rate = 0,
             OpcServer::AddGroupResult* result = nullptr) {
    // AddGroup refuses a null result, so callers that don't need one get this local. Its group
    // reference ends on return, leaving the server's table as the holder.
    OpcServer::AddGroupResult own;
    return server_->AddGroup(name, true, rate, 7, std::nullopt, std::nullopt, 0, ids::kOpcItemMgt,
                             result ? result : &own);
  }
  std::vector<std::string> Browse(uint32_t filter) {
    base::RefPtr<OpcObject> strings;
    // Failed() is false for S_FALSE as well, so an empty listing comes back as an empty vector and
    // not as a test failure.
    EXPECT_FALSE(Failed(server_->BrowseOPCItemIDs(filter, u"", VT_EMPTY, 0, &strings)));
    std::vector<std::u16string> texts;
    // Takes at most 100 texts; a longer listing would be cut off silently.
    static_cast<StringEnumerator*>(strings.get())->Next(100, &texts);
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(N(t));
    return out;
  }

  base::RefPtr<OpcServer> server_ = base::MakeRefCounted<OpcServer>(Source(), &metrix_);
};

TEST_F(OpcServerTest, AnswersForItsInterfacesOnly) {
  base::RefPtr<OpcObject> found;
  for (const Guid& iid : {ids::kUnknown, ids::kOpcServer, ids::kOpcBrowseServerAddressSpace}) {
    EXPECT_EQ(server_->QueryInterface(iid, &found), S_OK);
    EXPECT_EQ(found.get(), server_.get());
  }
  // kOpcItemMgt belongs to the groups, not to the server. found still holds the server from the
  // loop above, so its being null afterwards shows that a refusal clears the output.
  for (const Guid& iid : {ids::kConnectionPointContainer, ids::kOpcItemMgt, ids::kOpcHdaServer}) {
    EXPECT_EQ(server_->QueryInterface(iid, &found), E_NOINTERFACE);
    EXPECT_FALSE(found);
  }
}

// Handles 0 and 1 are given, 0 is removed, and the next group gets 2, so a client holding the old
// handle 0 does not reach the new group.
TEST_F(OpcServerTest, GroupHandlesCountUpAndAreNotReusedAtOnce) {
  OpcServer::AddGroupResult r;
  ASSERT_EQ(Add(u"a", 0, &r), S_OK);
  EXPECT_EQ(r.server_group, 0u);
  ASSERT_EQ(Add(u"b", 0, &r), S_OK);
  EXPECT_EQ(r.server_group, 1u);
  EXPECT_EQ(server_->RemoveGroup(0, false), S_OK);
  ASSERT_EQ(Add(u"c", 0, &r), S_OK);
  EXPECT_EQ(r.server_group, 2u);
  EXPECT_EQ(server_->RemoveGroup(0, true), E_FAIL);  // gone already
  EXPECT_EQ(server_->RemoveGroup(99, false), E_FAIL);
}

TEST_F(OpcServerTest, NamesGroupsAndFindsThemByExactName) {
  ASSERT_EQ(Add(u"Group1"), S_OK);
  ASSERT_EQ(Add(u"Group3"), S_OK);
  EXPECT_EQ(Add(u"Group1"), E_FAIL);  // a name is taken once
  OpcServer::AddGroupResult r;
  ASSERT_EQ(Add(std::nullopt, 0, &r), S_OK);  // null and empty: the first free GroupN
  ASSERT_EQ(Add(u"", 0, &r), S_OK);
  base::RefPtr<OpcObject> found;
  ASSERT_EQ(server_->GetGroupByName(u"Group2", ids::kOpcItemMgt, &found), S_OK);
  // Finding Group4 proves the numbering skipped the taken Group3: the null name took Group2 and
  // the empty one Group4.
  ASSERT_EQ(server_->GetGroupByName(u"Group4", ids::kConnectionPointContainer, &found), S_OK);
  EXPECT_EQ(static_cast<OpcGroup*>(found.get())->client_group_handle(), 7u);
  // Wrong case and a mere prefix both miss, since names are compared whole and exactly.
  EXPECT_EQ(server_->GetGroupByName(u"group1", ids::kOpcItemMgt, &found), E_FAIL);
  EXPECT_EQ(server_->GetGroupByName(u"Group", ids::kOpcItemMgt, &found), E_FAIL);
  // Here the name is found but the group does not answer for the server's interface, so the code
  // differs from the E_FAIL of an unknown name.
  EXPECT_EQ(server_->GetGroupByName(u"Group1", ids::kOpcServer, &found), E_NOINTERFACE);
  EXPECT_EQ(server_->GetGroupByName(std::nullopt, ids::kOpcItemMgt, &found), E_INVALIDARG);
}

TEST_F(OpcServerTest, ARequestedRateIsAnsweredUnsupportedButTheGroupIsMade) {
  OpcServer::AddGroupResult r;
  // Seeded with 55 so that the 0 checked below must have been written by AddGroup.
  r.revised_update_rate = 55;
  EXPECT_EQ(Add(u"fast", 1000, &r), OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(r.revised_update_rate, 0u);
  EXPECT_TRUE(r.group);
  EXPECT_EQ(server_->group_count(), 1u);
}

TEST_F(OpcServerTest, AGroupRefusingTheInterfaceIsNotKept) {
  OpcServer::AddGroupResult r;
  EXPECT_EQ(server_->AddGroup(u"x", true, 0, 0, std::nullopt, std::nullopt, 0, ids::kOpcServer, &r),
            E_NOINTERFACE);
  EXPECT_EQ(server_->group_count(), 0u);
  // The same name x was refused above without being kept, so E_INVALIDARG comes from the null
  // result and not from a taken name.
  EXPECT_EQ(server_->AddGroup(u"x", true, 0, 0, std::nullopt, std::nullopt, 0, ids::kOpcItemMgt,
                              nullptr),
            E_INVALIDARG);
  ASSERT_EQ(Add(u"y", 0, &r), S_OK);
  EXPECT_EQ(r.server_group, 0u);  // the refused group took no handle
}

TEST_F(OpcServerTest, BrowsesFromItsOwnPosition) {
  uint32_t organization = 0;
  EXPECT_EQ(server_->QueryOrganization(&organization), S_OK);
  EXPECT_EQ(organization, OPC_NS_HIERARCHIAL);
  EXPECT_EQ(server_->QueryOrganization(nullptr), E_INVALIDARG);

  // The position starts empty, at the root, and nothing lies above it.
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_UP, std::nullopt), E_FAIL);
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"Подстанция"), S_OK);
  EXPECT_EQ(N(server_->browse_position()), "GROUP.2");
  EXPECT_EQ(Browse(OPC_BRANCH), std::vector<std::string>{"Ячейка"});
  EXPECT_EQ(Browse(OPC_LEAF), std::vector<std::string>{"Выключатель"});
  // A flat listing gives item ids where the other two give names. It reaches below the position,
  // and an id that occurs twice, such as TIT.6, is listed twice.
  EXPECT_EQ(Browse(OPC_FLAT), (std::vector<std::string>{"TS.1", "TIT.6", "TIT.4", "TIT.6"}));
  std::optional<std::u16string> id = u"stale";
  EXPECT_EQ(server_->GetItemID(u"Ячейка", &id), S_OK);  // a branch's path too
  EXPECT_EQ(N(*id), "GROUP.3");
  // id holds GROUP.3 from the call before, so finding it empty shows that a failed lookup clears
  // it.
  EXPECT_EQ(server_->GetItemID(u"Нет", &id), E_FAIL);
  EXPECT_FALSE(id);
  EXPECT_EQ(server_->GetItemID(std::nullopt, &id), E_INVALIDARG);
  EXPECT_EQ(server_->GetItemID(u"Ячейка", nullptr), E_INVALIDARG);
  EXPECT_EQ(N(server_->browse_position()), "GROUP.2");  // GetItemID does not move

  // A failed jump must not disturb the position, hence the second look at GROUP.2.
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u"TIT.99"), E_FAIL);
  EXPECT_EQ(N(server_->browse_position()), "GROUP.2");
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_DOWN, std::nullopt), E_INVALIDARG);
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, std::nullopt), E_INVALIDARG);
  EXPECT_EQ(server_->ChangeBrowsePosition(4, u""), E_INVALIDARG);
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_UP, std::nullopt), S_OK);
  EXPECT_EQ(server_->browse_position(), u"");
  // A path is accepted from anywhere: GROUP.3 lies two levels below the root and is reached in one
  // step. The empty text then leads back to the root.
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u"GROUP.3"), S_OK);
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u""), S_OK);
  EXPECT_EQ(server_->browse_position(), u"");
}

// The names a listing hands out lead back into their branches, as paths do.
TEST_F(OpcServerTest, BrowsesToANameItListed) {
  ASSERT_EQ(Browse(OPC_BRANCH), (std::vector<std::string>{"Подстанция", "Статистика сервера"}));
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u"Подстанция"), S_OK);
  EXPECT_EQ(N(server_->browse_position()), "GROUP.2");
  // This name resolves only because the position is now GROUP.2; names are looked up among the
  // children of the current place.
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u"Ячейка"), S_OK);
  EXPECT_EQ(N(server_->browse_position()), "GROUP.3");
  // Equal names and names differing only in case stay separate entries, in listing order.
  EXPECT_EQ(Browse(OPC_LEAF), (std::vector<std::string>{"Ток", "ток", "Ток"}));
  // A name of another level, or of none, moves nowhere.
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u"Подстанция"), E_FAIL);
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u"Нет"), E_FAIL);
  EXPECT_EQ(N(server_->browse_position()), "GROUP.3");
  // The position keeps the text as given, so it reads FREQ and not the path of some other object.
  EXPECT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u"FREQ"), S_OK);  // an alias stays a path
  EXPECT_EQ(N(server_->browse_position()), "FREQ");
}

TEST_F(OpcServerTest, BrowseFiltersAndEmptyListings) {
  base::RefPtr<OpcObject> strings;
  // With criteria a pattern is refused outright, even one that would match everything.
  EXPECT_EQ(server_->BrowseOPCItemIDs(OPC_LEAF, u"*", VT_EMPTY, 0, &strings), OPC_E_INVALIDFILTER);
  EXPECT_EQ(server_->BrowseOPCItemIDs(OPC_LEAF, u"", VT_R8, 0, &strings), E_FAIL);
  EXPECT_EQ(server_->BrowseOPCItemIDs(OPC_LEAF, u"", VT_EMPTY, 1, &strings), E_FAIL);
  EXPECT_EQ(server_->BrowseOPCItemIDs(4, u"", VT_EMPTY, 0, &strings), E_INVALIDARG);
  EXPECT_EQ(server_->BrowseOPCItemIDs(OPC_LEAF, u"", VT_EMPTY, 0, nullptr), E_INVALIDARG);
  ASSERT_EQ(server_->ChangeBrowsePosition(OPC_BROWSE_TO, u"GROUP.3"), S_OK);
  // GROUP.3 has leaves but no branches, so the position is valid and the listing empty: S_FALSE,
  // not E_FAIL.
  EXPECT_EQ(server_->BrowseOPCItemIDs(OPC_BRANCH, std::nullopt, VT_EMPTY, 0, &strings), S_FALSE);
  ASSERT_TRUE(strings);  // an empty enumerator all the same
  std::vector<std::u16string> texts;
  EXPECT_EQ(static_cast<StringEnumerator*>(strings.get())->Next(1, &texts), S_FALSE);
}

// Clients can tell these calls from failed ones by the code, so it is pinned here for each of the
// four.
TEST_F(OpcServerTest, UnprovidedMethodsAnswerNotImplemented) {
  EXPECT_EQ(server_->GetErrorString(), E_NOTIMPL);
  EXPECT_EQ(server_->GetStatus(), E_NOTIMPL);
  EXPECT_EQ(server_->CreateGroupEnumerator(), E_NOTIMPL);
  EXPECT_EQ(server_->BrowseAccessPaths(), E_NOTIMPL);
}

TEST_F(OpcServerTest, TheServersEndDeletesTheGroupsOutsideReferencesKeep) {
  OpcServer::AddGroupResult r;
  ASSERT_EQ(Add(u"held", 0, &r), S_OK);
  // Drops the fixture's reference and ends the server, while r.group keeps the group object alive
  // to be examined.
  server_.reset();
  auto* group = static_cast<OpcGroup*>(r.group.get());
  EXPECT_TRUE(group->deleted());
  std::vector<OpcItemResult> results;
  std::vector<Result> errors;
  // A deleted group turns down the whole call with E_FAIL, not item by item through errors.
  EXPECT_EQ(group->AddItems({{.item_id = u"TIT.1"}}, &results, &errors), E_FAIL);
}

}  // namespace
}  // namespace opc
