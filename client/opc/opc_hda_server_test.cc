/*
 * Exercises time parsing, item handles, the HDA browser and shutdown through the public calls. The
 * parsing test runs a table against a fake clock, so that results can be compared to the tick. The
 * server tests share one server per test, built on the fixture's store source, and their steps
 * depend on order: handle numbers and the browse position carry over from one call to the next.
 */
#include "client/opc/opc_hda_server.h"

#include "client/opc/opc_test_support.h"
#include "gtest/gtest.h"
#include "testing/fake_file_time.h"

namespace opc {
namespace {

using test::N;
using test::W;

constexpr int64_t kSecond = 10000000;

TEST(ParseHdaTimeTest, RelativeTimesFromNow) {
  // Must exist before the first parse, so that the parser and the expected values start from the
  // same now.
  test_support::FakeFileTime clock;
  const int64_t now = static_cast<int64_t>(clock.Now());
  // One text with its expected answer. Offsets are written as sums to show the fixed unit lengths:
  // the week, month, year and ten seconds row comes to -604800 + 2592000 - 31536000 + 10 =
  // -29548790 seconds.
  struct Case {
    const char* text;
    Result result;
    // Compared for S_OK rows only; the zeros beside E_INVALIDARG are fillers.
    int64_t offset_seconds;
  } cases[] = {
      {"NOW", S_OK, 0},
      {"now + 2h - 30m", S_OK, 2 * 3600 - 30 * 60},
      {"  Now-1D ", S_OK, -86400},
      {"NOW-1W+1MO-1Y+10S", S_OK, -7 * 86400 + 30 * 86400 - 365 * 86400 + 10},
      {"NOW+ 5mo", S_OK, 5 * 30 * 86400},  // blanks before the count are read past
      {"NOW-+1H", E_INVALIDARG, 0},         // an offset without a unit
      {"NOW-", E_INVALIDARG, 0},
      {"NOW+1X", E_INVALIDARG, 0},
      {"NOW+1", E_INVALIDARG, 0},
      {"NOW+1 H", E_INVALIDARG, 0},          // the unit follows the digits
      {"TODAY-1D", E_INVALIDARG, 0},
      {"2026-01-01", E_INVALIDARG, 0},
      {"", E_INVALIDARG, 0},
      {"NOW-100000Y", E_INVALIDARG, 0},     // before the first file time
      {"NOW+2147483647Y", E_INVALIDARG, 0},  // past the last one
      {"NOW+2147483648S", E_INVALIDARG, 0},  // a count beyond 32 bits
      {"NOW-2147483647S", S_OK, -2147483647},
      {"NOW+3000D", S_OK, 3000LL * 86400},   // would overflow counted in 32 bits
  };
  for (const auto& c : cases) {
    base::FileTime time = 1;
    EXPECT_EQ(ParseHdaTime(W(c.text), &time), c.result) << c.text;
    if (c.result == S_OK) {
      // Offsets are in seconds and must be scaled to ticks: two hours less thirty minutes is 5400
      // seconds, or 54000000000 ticks.
      EXPECT_EQ(static_cast<int64_t>(time), now + c.offset_seconds * kSecond) << c.text;
    }
  }
}

class OpcHdaServerTest : public test::OpcFixture {
 protected:
  // Created anew for each test, so handle numbers start from 0 in each one.
  base::RefPtr<OpcHdaServer> hda_ = base::MakeRefCounted<OpcHdaServer>(Source());
};

TEST_F(OpcHdaServerTest, HandlesForPathsAndAliasesStartAtZero) {
  // Mixes a path, an unreadable text, an alias, an absent text and a path to a row that is not
  // there. The two failures use up no number, so entries 0, 2 and 4 get handles 0, 1 and 2.
  std::vector<std::optional<std::u16string>> ids = {u"TIT.1", u"nonsense", u"FREQ", std::nullopt,
                                                    u"TIT.12345"};
  std::vector<uint32_t> clients = {10, 11, 12, 13, 14}, handles;
  std::vector<Result> errors;
  EXPECT_EQ(hda_->GetItemHandles(&ids, &clients, &handles, &errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<Result>{S_OK, OPC_E_INVALIDITEMID, S_OK, E_INVALIDARG, S_OK}));
  EXPECT_EQ(handles[0], 0u);
  EXPECT_EQ(handles[2], 1u);
  EXPECT_EQ(handles[4], 2u);  // the row need not exist
  // Handle 1 is live the first time and gone the second; 7 was never given out.
  std::vector<uint32_t> release = {1, 1, 7};
  EXPECT_EQ(hda_->ReleaseItemHandles(&release, &errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<Result>{S_OK, OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE}));
  ids = {u"TIT.2"};
  // Cut to one entry along with `ids`, because lists of different lengths are refused as a whole.
  clients = {1};
  EXPECT_EQ(hda_->GetItemHandles(&ids, &clients, &handles, &errors), S_OK);
  EXPECT_EQ(handles[0], 3u);  // a freed handle is not reused at once
  EXPECT_EQ(hda_->GetItemHandles(&ids, nullptr, &handles, &errors), E_INVALIDARG);
  EXPECT_EQ(hda_->ReleaseItemHandles(nullptr, &errors), E_INVALIDARG);
}

TEST_F(OpcHdaServerTest, ReadRawChecksItsTimesAndReadsNothing) {
  // This server has given out no handle, yet the calls below get as far as E_NOTIMPL: the list is
  // checked for null, not for what it holds.
  std::vector<uint32_t> handles = {0};
  std::vector<Result> errors;
  // Starts at a value other than 0 to show that ReadRaw clears it even when it reads nothing.
  uint32_t cancel = 9;
  OpcHdaTime start{true, u"NOW-1D", 0}, end{true, u"NOW", 0};
  EXPECT_EQ(hda_->ReadRaw(1, &start, &end, 0, false, &handles, &cancel, &errors), E_NOTIMPL);
  EXPECT_EQ(cancel, 0u);
  // A bad first word and a bad unit fail at different stages of parsing, while `plain` carries a
  // file time and skips parsing altogether.
  OpcHdaTime bad{true, u"YESTERDAY", 0}, unit{true, u"NOW-1X", 0}, plain{false, std::nullopt, 5};
  EXPECT_EQ(hda_->ReadRaw(1, &bad, &end, 0, false, &handles, &cancel, &errors), E_INVALIDARG);
  EXPECT_EQ(hda_->ReadRaw(1, &start, &unit, 0, false, &handles, &cancel, &errors), E_INVALIDARG);
  EXPECT_EQ(hda_->ReadRaw(1, &plain, &plain, 0, false, &handles, &cancel, &errors), E_NOTIMPL);
  // Marked as a string but without one, which is refused before any parsing.
  OpcHdaTime null_text{true, std::nullopt, 0};
  EXPECT_EQ(hda_->ReadRaw(1, &null_text, &end, 0, false, &handles, &cancel, &errors),
            E_INVALIDARG);
  EXPECT_EQ(hda_->ReadRaw(1, nullptr, &end, 0, false, &handles, &cancel, &errors), E_INVALIDARG);
  EXPECT_EQ(hda_->ReadRaw(1, &start, &end, 0, false, nullptr, &cancel, &errors), E_INVALIDARG);
}

TEST_F(OpcHdaServerTest, UnprovidedMethodsAnswerNotImplemented) {
  for (Result r : {hda_->GetItemAttributes(), hda_->GetAggregates(), hda_->GetHistorianStatus(),
                   hda_->ValidateItemIDs(), hda_->AdviseRaw(), hda_->ReadProcessed(),
                   hda_->AdviseProcessed(), hda_->ReadAtTime(), hda_->ReadModified(),
                   hda_->ReadAttribute(), hda_->Cancel()})
    EXPECT_EQ(r, E_NOTIMPL);
}

TEST_F(OpcHdaServerTest, AnswersForItsInterfacesAndHasADataCallbackPoint) {
  base::RefPtr<OpcObject> found;
  for (const Guid& iid : {ids::kUnknown, ids::kOpcHdaServer, ids::kOpcHdaAsyncRead,
                          ids::kConnectionPointContainer})
    EXPECT_EQ(hda_->QueryInterface(iid, &found), S_OK);
  // The DA server interface is not in this object's list, so the HDA server cannot be used in its
  // place.
  EXPECT_EQ(hda_->QueryInterface(ids::kOpcServer, &found), E_NOINTERFACE);
  EXPECT_EQ(hda_->FindConnectionPoint(ids::kOpcHdaDataCallback, &found), S_OK);
  // The container has a single point and matches its interface id exactly; the DA callback id
  // finds nothing.
  EXPECT_EQ(hda_->FindConnectionPoint(ids::kOpcDataCallback, &found), CONNECT_E_NOCONNECTION);
}

TEST_F(OpcHdaServerTest, BrowserFromCreateBrowse) {
  base::RefPtr<OpcObject> object;
  std::vector<Result> errors;
  // The answer is S_FALSE because of the two filter warnings, although a browser is returned.
  EXPECT_EQ(hda_->CreateBrowse(2, &object, &errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<Result>{OPC_W_NOFILTER, OPC_W_NOFILTER}));
  // Replaces the browser from the first call; the rest of the test uses this one.
  EXPECT_EQ(hda_->CreateBrowse(0, &object, &errors), S_OK);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(hda_->CreateBrowse(0, nullptr, &errors), E_INVALIDARG);
  hda_.reset();  // the browser does not need its server
  // QueryInterface returns the object itself as an OpcObject, so the cast leads back to the
  // browser that was made.
  auto* browser = static_cast<HdaBrowser*>(object.get());
  std::optional<std::u16string> position;
  EXPECT_EQ(browser->GetBranchPosition(&position), S_OK);
  EXPECT_EQ(position, u"");

  auto list = [&](uint32_t type) {
    base::RefPtr<OpcObject> strings;
    std::vector<std::string> out;
    if (Failed(browser->GetEnum(type, &strings))) return std::vector<std::string>{"failed"};
    std::vector<std::u16string> texts;
    // Asks for more texts than the test data holds. The S_FALSE for a short list is expected and
    // not checked.
    static_cast<StringEnumerator*>(strings.get())->Next(100, &texts);
    for (const auto& t : texts) out.push_back(N(t));
    return out;
  };
  // Moving down takes the name shown to the user, while the position read back later is the path
  // GROUP.1.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, u"Статистика сервера"), S_OK);
  EXPECT_EQ(list(OPCHDA_LEAF), (std::vector<std::string>{"Mem", "CPU"}));
  EXPECT_EQ(list(OPCHDA_ITEMS), (std::vector<std::string>{"Mem", "CPU"}));
  EXPECT_EQ(list(OPCHDA_BRANCH), std::vector<std::string>{});
  // The flat listing gives item ids, where the leaf listing gives names.
  EXPECT_EQ(list(OPCHDA_FLAT), (std::vector<std::string>{"TIT.2", "TIT.1"}));
  EXPECT_EQ(list(5), std::vector<std::string>{"failed"});
  std::optional<std::u16string> id;
  EXPECT_EQ(browser->GetItemID(u"CPU", &id), S_OK);
  EXPECT_EQ(N(*id), "TIT.1");
  // Names are matched with case, unlike the words of a relative time, and a failure also clears
  // the id left by the call before.
  EXPECT_EQ(browser->GetItemID(u"cpu", &id), E_FAIL);
  EXPECT_FALSE(id);
  EXPECT_EQ(browser->GetItemID(std::nullopt, &id), E_INVALIDARG);
  EXPECT_EQ(browser->GetBranchPosition(&position), S_OK);
  EXPECT_EQ(N(*position), "GROUP.1");
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, u"TIT.99"), E_FAIL);
  // The failed direct move left the position at GROUP.1: one step up works and the next finds
  // nothing above.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, std::nullopt), S_OK);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, std::nullopt), E_FAIL);
  EXPECT_EQ(browser->ChangeBrowsePosition(7, u""), E_INVALIDARG);
}

TEST_F(OpcHdaServerTest, ShutdownDropsTheHandles) {
  std::vector<std::optional<std::u16string>> ids = {u"TIT.1"};
  std::vector<uint32_t> clients = {1}, handles;
  std::vector<Result> errors;
  ASSERT_EQ(hda_->GetItemHandles(&ids, &clients, &handles, &errors), S_OK);
  ShutDownObjects();
  EXPECT_EQ(hda_->handle_count(), 0u);
  // The call itself still runs after shutdown and reports the refusal in the entry's own error.
  EXPECT_EQ(hda_->GetItemHandles(&ids, &clients, &handles, &errors), S_FALSE);
  EXPECT_EQ(errors[0], E_FAIL);
}

}  // namespace
}  // namespace opc
