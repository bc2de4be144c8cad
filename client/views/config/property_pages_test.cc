// The property pages over plain controls: the page of each type, what a
// load shows, what Apply records (only the fields the operator changed, to
// each row where they differ; NAME and ALIAS only with one row), the values
// refused, the channel texts of the signal pages and the link, port and
// device pages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/app/operator_prompts.h"
#include "client/views/config/device_pages.h"
#include "client/views/config/page_test_support.h"
#include "client/views/config/property_pages.h"
#include "client/views/config/signal_pages.h"
#include "client/views/config/simple_pages.h"
#include "common/model/config_table.h"
#include "testing/item_test_support.h"

namespace views {
namespace {

using test::FakeControls;

// One recorded edit: the row and the columns whose bytes changed.
struct Edit {
  // Taken from the first bytes of the old row.
  int32_t id;
  // In the order of the record type's descriptors, not the order of typing, and compared in that
  // order, so an expected list must follow it too.
  std::vector<std::string> fields;
  bool operator==(const Edit&) const = default;
};

// Lets a failed comparison print readably, for example "2: MODE DISABLED".
std::ostream& operator<<(std::ostream& out, const Edit& edit) {
  out << edit.id << ":";
  for (const std::string& field : edit.fields) out << " " << field;
  return out;
}

// Binds one page at a time to a test store and fake controls. Edits are only written down, never
// applied to the store, so a row keeps its old values after Apply unless the test changes it.
class PageTest : public ::testing::Test {
 protected:
  PageTest() = default;

  // Inserts a named row and returns the stored one, not the local record, which dies here. The
  // const is cast away so that a test can set fields in place, before Open as initial values or
  // afterwards as a change made behind the page's back.
  template <class Record>
  Record& Add(int32_t id, const char* name) {
    auto record = model::MakeRecord<Record>(id);
    model::SetFieldText(model::GetNameField(*model::FindRecordType(Record::kKind)), &record, name);
    const void* row = Table(Record::kKind).InsertRow(&record);
    return *const_cast<Record*>(static_cast<const Record*>(row));
  }
  model::ConfigTable& Table(model::TableKind kind) { return store_.schema().GetTable(kind); }

  // Makes, binds and loads the page on the rows.
  void Open(std::unique_ptr<PropertyPage> page, model::TableKind kind, std::set<int32_t> rows) {
    // Replacing the page destroys the previous one while its controls still exist; they are
    // replaced only further down.
    page_ = std::move(page);
    page_->SetTable(&store_, &Table(kind));
    page_->SetRows(std::move(rows));
    // Stands in for sending the edit. The outcome callback is kept for each call, even one where
    // no field differs, so outcomes_ may grow when edits_ does not.
    page_->set_edit_recorder([this](model::TableKind table, const void* old_row,
                                    const void* new_row, PropertyPage::EditOutcome outcome) {
      outcomes_.push_back(std::move(outcome));
      Edit edit{0, {}};
      // A row begins with its id, so the id can be read without knowing the record type.
      std::memcpy(&edit.id, old_row, sizeof edit.id);
      // Comparing field by field leaves out bytes that no descriptor covers, such as padding, and
      // gives the column names to report.
      for (const model::FieldDescriptor& field : model::FindRecordType(table)->fields) {
        if (std::memcmp(static_cast<const uint8_t*>(old_row) + field.offset,
                        static_cast<const uint8_t*>(new_row) + field.offset, field.size) != 0)
          edit.fields.push_back(field.name);
      }
      if (!edit.fields.empty()) edits_.push_back(edit);
    });
    // The fake controls are built from the page's own template, so a control that a page variant
    // lacks is missing here as well.
    controls_ = std::make_unique<FakeControls>(page_->GetTemplate());
    page_->Create(controls_.get());
    // Revert doubles as the first load: it fills the controls from the rows and leaves the page
    // unmodified.
    page_->Revert();
  }
  std::string Text(uint16_t id) const { return controls_->GetText(id); }

  model::TestConfigStore store_;
  std::unique_ptr<PropertyPage> page_;
  std::unique_ptr<FakeControls> controls_;
  std::vector<Edit> edits_;
  // The outcome of each edit recorded, for the test to answer.
  std::vector<PropertyPage::EditOutcome> outcomes_;
};

TEST_F(PageTest, EachTypeGetsItsPage) {
  struct Case {
    model::TableKind kind;
    uint8_t protocol;  // of an IEC link
    int32_t dialog;    // 0: no page
  };
  // The kinds expecting 252 have no case of their own and fall through to the name page.
  // IEC_TRANSMIT falls through too but has no name field, hence 0. The link is listed four times
  // because its protocol decides: 1 gives 221, 0 and 255 give 247, 2 gives none.
  const Case cases[] = {
      {model::TABLE_TS, 0, 217},           {model::TABLE_TIT, 0, 218},
      {model::TABLE_MODBUS_DEVICES, 0, 258}, {model::TABLE_GROUP, 0, 250},
      {model::TABLE_USER, 0, 252},         {model::TABLE_HISTORICAL_DB, 0, 260},
      {model::TABLE_SUBS, 0, 252},         {model::TABLE_EXPR, 0, 220},
      {model::TABLE_SIM_ITEM, 0, 251},     {model::TABLE_IEC_LINK, 1, 221},
      {model::TABLE_IEC_LINK, 0, 247},     {model::TABLE_IEC_LINK, 255, 247},
      {model::TABLE_IEC_LINK, 2, 0},       {model::TABLE_IEC_DEV, 0, 102},
      {model::TABLE_MODBUS_PORTS, 0, 255}, {model::TABLE_FILE, 0, 252},
      {model::TABLE_TS_PARAMS, 0, 103},    {model::TABLE_SERVER_PARAMS, 0, 252},
      {model::TABLE_IEC_TRANSMIT, 0, 0},   {model::TABLE_STATISTICS_DEVICES, 0, 252},
  };
  for (const Case& c : cases) {
    const model::ConfigTable& table = Table(c.kind);
    // A bare initialised record is enough, since the choice looks at the kind and, for a link, at
    // one byte of the row; nothing is inserted in the table.
    std::vector<uint8_t> row(table.record_size());
    table.InitRecord(row.data());
    if (c.kind == model::TABLE_IEC_LINK)
      reinterpret_cast<model::IecLinkRecord*>(row.data())->protocol = c.protocol;
    const std::unique_ptr<PropertyPage> page = CreatePropertyPage(table, row.data());
    EXPECT_EQ(page ? page->dialog_id() : 0, c.dialog) << model::KindName(c.kind) << " " << int{c.protocol};
  }
}

// Follows the modified flag through load, typing and Cancel, and checks that Apply and Cancel are
// enabled exactly while a change is pending.
TEST_F(PageTest, LoadingMarksNothingTypingMarksAndCancelRestores) {
  Add<model::GroupRecord>(1, "Насосная").simulate = 255;
  Open(std::make_unique<GroupPage>(), model::TABLE_GROUP, {1});
  EXPECT_EQ(Text(PropertyPage::kName), "Насосная");
  EXPECT_FALSE(controls_->IsChecked(GroupPage::kSimulate)) << "255 is unset";
  EXPECT_FALSE(page_->modified());
  EXPECT_FALSE(controls_->IsEnabled(PropertyPage::kApply));
  EXPECT_FALSE(controls_->IsEnabled(PropertyPage::kCancel));

  controls_->Type(*page_, PropertyPage::kName, "Котельная");
  EXPECT_TRUE(page_->modified());
  EXPECT_TRUE(controls_->IsEnabled(PropertyPage::kApply));
  EXPECT_TRUE(controls_->IsEnabled(PropertyPage::kCancel));

  controls_->Click(*page_, PropertyPage::kCancel);
  EXPECT_EQ(Text(PropertyPage::kName), "Насосная");
  EXPECT_FALSE(page_->modified());
  EXPECT_FALSE(controls_->IsEnabled(PropertyPage::kApply));
  // Cancel takes the old name from the row again and sends nothing.
  EXPECT_TRUE(edits_.empty());
}

// The edit for each row is worked out against that row's own values, so one click can mean a
// change for some rows and none for others.
TEST_F(PageTest, ApplyOverSeveralRowsWritesOnlyWhatChangedWhereItDiffers) {
  Add<model::GroupRecord>(1, "Первая").simulate = 0;
  Add<model::GroupRecord>(2, "Вторая").simulate = 1;  // already simulated
  Add<model::GroupRecord>(3, "Третья").simulate = 0;
  Open(std::make_unique<GroupPage>(), model::TABLE_GROUP, {1, 2, 3});
  // The box starts clear, so the click asks for 1. Rows 1 and 3 hold 0 and get an edit; row 2
  // holds 1 already and gets none.
  controls_->Click(*page_, GroupPage::kSimulate);
  ASSERT_TRUE(page_->Apply());
  EXPECT_EQ(edits_, (std::vector<Edit>{{1, {"SIMULATE"}}, {3, {"SIMULATE"}}}));
  // The page counts as applied as soon as the edit is handed over, before any outcome arrives.
  EXPECT_FALSE(page_->modified());
  // A name typed on a simple page goes to every row.
  edits_.clear();
  controls_->Type(*page_, PropertyPage::kName, "Общая");
  ASSERT_TRUE(page_->Apply());
  // The stored rows still hold the old SIMULATE values, yet only NAME is sent: a second Apply
  // covers what was touched since the first.
  EXPECT_EQ(edits_, (std::vector<Edit>{{1, {"NAME"}}, {2, {"NAME"}}, {3, {"NAME"}}}));

  // With one row the name is written.
  edits_.clear();
  Open(std::make_unique<GroupPage>(), model::TABLE_GROUP, {2});
  controls_->Type(*page_, PropertyPage::kName, "Новая");
  ASSERT_TRUE(page_->Apply());
  EXPECT_EQ(edits_, (std::vector<Edit>{{2, {"NAME"}}}));
}

// An edit the server does not take leaves the page as typed and not
// applied: Apply and Cancel enabled, and Apply sends the change again; a
// success changes nothing, nor does a refusal after Cancel has shown the
// server's values again.
TEST_F(PageTest, AnEditTheServerDidNotTakeStaysOnThePageNotApplied) {
  Add<model::TitRecord>(3, "Давление").tag.severity = 1;
  Open(std::make_unique<TitPage>(), model::TABLE_TIT, {3});
  // The state right after an Apply and also after a success, which is why a success has nothing to
  // change.
  auto applied_and_clean = [&] {
    EXPECT_FALSE(page_->modified());
    EXPECT_FALSE(controls_->IsEnabled(PropertyPage::kApply));
    EXPECT_FALSE(controls_->IsEnabled(PropertyPage::kCancel));
  };
  controls_->Type(*page_, SignalPage::kSeverity, "7");
  ASSERT_TRUE(page_->Apply());
  ASSERT_EQ(outcomes_.size(), 1u);
  applied_and_clean();
  // The refusal restores the pending mark but leaves the typed 7 in the box, so the operator need
  // not type it again.
  outcomes_[0](false);
  EXPECT_EQ(Text(SignalPage::kSeverity), "7");
  EXPECT_TRUE(page_->modified());
  EXPECT_TRUE(controls_->IsEnabled(PropertyPage::kApply));
  EXPECT_TRUE(controls_->IsEnabled(PropertyPage::kCancel));
  // Apply again: the same change goes once more.
  edits_.clear();
  ASSERT_TRUE(page_->Apply());
  // The row still holds 1, so the 7 differs from it and is recorded again without any new typing.
  EXPECT_EQ(edits_, (std::vector<Edit>{{3, {"SEVERITY"}}}));
  ASSERT_EQ(outcomes_.size(), 2u);
  outcomes_[1](true);
  applied_and_clean();

  // Refused after Cancel showed the server's 1: the page stays as loaded.
  controls_->Type(*page_, SignalPage::kSeverity, "9");
  ASSERT_TRUE(page_->Apply());
  // Cancel reloads the row's 1 over the typed 9, so the late refusal has no pending value left to
  // bring back.
  controls_->Click(*page_, PropertyPage::kCancel);
  EXPECT_EQ(Text(SignalPage::kSeverity), "1");
  outcomes_.back()(false);
  applied_and_clean();
  // Refused after the page went: nothing happens.
  controls_->Type(*page_, SignalPage::kSeverity, "9");
  ASSERT_TRUE(page_->Apply());
  // The callback outlives the page it came from, so calling it afterwards must not touch the
  // destroyed page.
  page_.reset();
  outcomes_.back()(false);
}

// An edit whose outcome is not known yet (the session broke with it in
// flight) is shown so on the page, above Применить, which stays off: the
// server may have it. The answer, when it comes, takes the line away and
// settles the page as any answer does.
TEST_F(PageTest, AnEditOfUnknownOutcomeIsShownSoUntilItIsSettled) {
  Add<model::TitRecord>(3, "Давление").tag.severity = 1;
  Open(std::make_unique<TitPage>(), model::TABLE_TIT, {3});
  // Yields the text only while the control is shown, so a hidden line and an empty one compare
  // alike.
  const auto line = [&] {
    return controls_->state.at(PropertyPage::kOutcome).shown ? Text(PropertyPage::kOutcome)
                                                             : std::string();
  };
  EXPECT_EQ(line(), "");
  struct Case {
    bool applied;
    bool apply_enabled;
  };
  // Both rounds run on the same page. The texts differ, 7 then 8, so that the second round is a
  // change from what the box already shows, and neither equals the row's 1.
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.applied);
    controls_->Type(*page_, SignalPage::kSeverity, c.applied ? "7" : "8");
    ASSERT_TRUE(page_->Apply());
    // An unknown outcome is an interim state: the same callback is still called later with the
    // real answer. A repeated notice must leave the page as the first did.
    outcomes_.back().unknown();
    outcomes_.back().unknown();  // told once
    EXPECT_EQ(line(), PropertyPage::kUnknownText);
    EXPECT_FALSE(controls_->IsEnabled(PropertyPage::kApply));
    // Either answer hides the line. Success leaves Apply off; a refusal makes the change pending
    // again and turns it on.
    outcomes_.back()(c.applied);
    EXPECT_EQ(line(), "");
    EXPECT_EQ(controls_->IsEnabled(PropertyPage::kApply), c.apply_enabled);
  }
}

// A signal's name and alias are its own: typed on a page of several
// signals they are refused with a message, nothing recorded, the change
// still pending; never dropped while the rest is applied.
TEST_F(PageTest, ANameForSeveralSignalsIsRefusedAloud) {
  std::vector<std::string> messages;
  // The shower is shared by the whole program and this one refers to a local vector, so it has to
  // be removed before the test ends. The checks below are all EXPECT, which do not return early
  // and skip that.
  app::SetMessageShower(
      [&](const std::string& text, const std::string& caption, app::MessageIcon icon) {
        messages.push_back(caption + ": " + text);
        EXPECT_EQ(icon, app::MessageIcon::kWarning);
      });
  Add<model::TitRecord>(3, "Давление");
  Add<model::TitRecord>(4, "Температура");
  // The cast gives both items one type, as a braced list in a range loop requires.
  for (uint16_t control : {PropertyPage::kName, uint16_t{SignalPage::kAlias}}) {
    SCOPED_TRACE(control);
    messages.clear();
    Open(std::make_unique<TitPage>(), model::TABLE_TIT, {3, 4});
    // A limit may be set for several signals at once, so on its own it would be applied. Typed
    // beside the name, it shows that the refusal holds back the whole Apply and not just the
    // offending field.
    controls_->Type(*page_, TitPage::kEuHi, "5");
    controls_->Type(*page_, control, "Общее");
    EXPECT_FALSE(page_->Apply());
    EXPECT_TRUE(edits_.empty());
    EXPECT_TRUE(page_->modified());
    EXPECT_TRUE(controls_->IsEnabled(PropertyPage::kApply));
    // One message for the whole Apply, not one for each of the two signals.
    EXPECT_EQ(messages, std::vector<std::string>{std::string(PropertyPage::kOwnNamesCaption) +
                                                 ": " + PropertyPage::kOwnNamesText});
  }
  app::SetMessageShower(nullptr);
}

// The page holds its objects by id: Применить after the object was deleted
// (from another workstation too) records nothing for whatever came after
// it and tells the operator; the change stays pending.
TEST_F(PageTest, ApplyAfterTheObjectWentSaysSoAndRecordsNothing) {
  std::vector<std::string> messages;
  app::SetMessageShower([&](const std::string& text, const std::string& caption, app::MessageIcon) {
    messages.push_back(caption + ": " + text);
  });
  Add<model::GroupRecord>(1, "Насосная");
  Open(std::make_unique<GroupPage>(), model::TABLE_GROUP, {1});
  controls_->Type(*page_, PropertyPage::kName, "Котельная");
  // The row goes while the page is open with a change pending. The row added next is the only one
  // left in the table, so a page that held a position instead of an id would write to it.
  store_.ApplyRowDelete(model::TABLE_GROUP, 1);
  Add<model::GroupRecord>(2, "Другая");
  EXPECT_FALSE(page_->Apply());
  EXPECT_TRUE(edits_.empty());
  EXPECT_TRUE(page_->modified());
  EXPECT_EQ(messages, std::vector<std::string>{std::string(app::kObjectGoneCaption) + ": " +
                                               app::ObjectGoneText("Применить", "")});
  // Removed because the lambda refers to this test's local vector.
  app::SetMessageShower(nullptr);
}

// Rows that differ in channel, alias and limits get one new limit. The page displays the first
// row's values, and those must not spread to the second.
TEST_F(PageTest, TwoTitsKeepTheirOwnChannelsWhenOneLimitChanges) {
  auto& first = Add<model::TitRecord>(3, "Давление");
  first.tag.c1_item.Set("{IEC_DEV.1!Online}");
  first.eu_hi = 10;
  auto& second = Add<model::TitRecord>(4, "Температура");
  second.tag.c1_item.Set("{IEC_DEV.2!Online}");
  second.tag.alias.Set("T4");
  second.eu_hi = 20;
  Open(std::make_unique<TitPage>(), model::TABLE_TIT, {3, 4});
  // Row 3's limit, as the first by id; row 4's 20 is not shown.
  EXPECT_EQ(Text(TitPage::kEuHi), "10");
  controls_->Type(*page_, TitPage::kEuHi, "250.5");
  // Changed meanwhile by someone else: the page does not write it back.
  second.eu_lo = -5;
  ASSERT_TRUE(page_->Apply());
  // EU_LO is missing from row 4's edit, so the new row is built from the row as it stands at
  // Apply, not from a copy taken at load. C1_ITEM and ALIAS, which also differ between the two,
  // were not touched and are not sent.
  EXPECT_EQ(edits_, (std::vector<Edit>{{3, {"EU_HI"}}, {4, {"EU_HI"}}}));
}

// Each case types one text into one control of a freshly opened page. A refusal must record
// nothing, report that very control and leave the change pending.
TEST_F(PageTest, RefusedValuesRecordNothingAndNameTheirControl) {
  Add<model::GroupRecord>(1, "Группа");
  Add<model::ExprRecord>(1, "Формула");
  Add<model::TitRecord>(3, "Давление");
  auto& link = Add<model::IecLinkRecord>(1, "Линия");
  link.protocol = 0;
  Add<model::ModbusDeviceRecord>(1, "Счётчик");
  Add<model::IecDevRecord>(1, "КП");
  Add<model::HistoricalDbRecord>(1, "Архив");
  std::string cyrillic51;
  // The limit counts Windows-1251 bytes, one for each letter. In UTF-8 the 50 letters take 100
  // bytes and would look too long, while 51 letters are one too many in either count.
  for (int i = 0; i < 51; ++i) cyrillic51 += "ж";
  std::string cyrillic50;
  for (int i = 0; i < 50; ++i) cyrillic50 += "ж";
  struct Case {
    const char* what;
    model::TableKind kind;
    // A maker rather than a page, because Open takes ownership and a unique_ptr could not be
    // copied out of the constant table.
    std::function<std::unique_ptr<PropertyPage>()> make;
    // The id of the row to open; the signal is row 3, the others are row 1 of their own tables.
    int32_t row;
    uint16_t control;
    std::string text;
    bool refused;
  };
  // Numbers sit outside what the control takes, for example 65536 against the 16-bit maximum of
  // 65535, or are no number at all. An empty text is refused for a limit, a severity or a depth,
  // but for K it means unset and is accepted.
  const Case cases[] = {
      {"50 letters fit NAME", model::TABLE_GROUP, [] { return std::make_unique<GroupPage>(); }, 1,
       PropertyPage::kName, cyrillic50, false},
      {"51 letters do not", model::TABLE_GROUP, [] { return std::make_unique<GroupPage>(); }, 1,
       PropertyPage::kName, cyrillic51, true},
      {"no Windows-1251 form", model::TABLE_GROUP, [] { return std::make_unique<GroupPage>(); }, 1,
       PropertyPage::kName, "水", true},
      {"expression of 201 bytes", model::TABLE_EXPR, [] { return std::make_unique<ExprPage>(); }, 1,
       ExprPage::kExpr, std::string(201, '1'), true},
      {"a limit that is no number", model::TABLE_TIT, [] { return std::make_unique<TitPage>(); }, 3,
       TitPage::kEuLo, "abc", true},
      {"an empty limit", model::TABLE_TIT, [] { return std::make_unique<TitPage>(); }, 3,
       TitPage::kIrHi, "", true},
      {"a limit with a comma", model::TABLE_TIT, [] { return std::make_unique<TitPage>(); }, 3,
       TitPage::kEuHi, "1,5", true},
      {"an empty severity", model::TABLE_TIT, [] { return std::make_unique<TitPage>(); }, 3,
       SignalPage::kSeverity, "", true},
      {"severity 300", model::TABLE_TIT, [] { return std::make_unique<TitPage>(); }, 3,
       SignalPage::kSeverity, "300", true},
      {"units of 11 bytes", model::TABLE_TIT, [] { return std::make_unique<TitPage>(); }, 3,
       TitPage::kUnits, "12345678901", true},
      {"K 300", model::TABLE_IEC_LINK, [] { return std::make_unique<IecLinkPage>(247); }, 1,
       IecLinkPage::kMaxSend, "300", true},
      {"K empty is unset", model::TABLE_IEC_LINK, [] { return std::make_unique<IecLinkPage>(247); },
       1, IecLinkPage::kMaxSend, "", false},
      {"T1 abc", model::TABLE_IEC_LINK, [] { return std::make_unique<IecLinkPage>(247); }, 1,
       IecLinkPage::kSendTimeout, "abc", true},
      {"T0 past 16 bits", model::TABLE_IEC_LINK, [] { return std::make_unique<IecLinkPage>(247); },
       1, IecLinkPage::kT0, "65536", true},
      {"address 256", model::TABLE_MODBUS_DEVICES,
       [] { return std::make_unique<ModbusDevicePage>(); }, 1, ModbusDevicePage::kAddress, "256",
       true},
      {"device address 70000", model::TABLE_IEC_DEV, [] { return std::make_unique<IecDevPage>(); },
       1, IecDevPage::kAddr, "70000", true},
      {"poll period 12x", model::TABLE_IEC_DEV, [] { return std::make_unique<IecDevPage>(); }, 1,
       IecDevPage::kPoll1 + 3, "12x", true},
      {"an empty depth", model::TABLE_HISTORICAL_DB,
       [] { return std::make_unique<HistoricalDbPage>(); }, 1, HistoricalDbPage::kDepth, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    edits_.clear();
    Open(c.make(), c.kind, {c.row});
    // Otherwise the empty K, which must be accepted, would be refused because of the lengths.
    if (c.kind == model::TABLE_IEC_LINK) {
      // Lengths unset refuse on their own; give them first.
      for (uint16_t id : {IecLinkPage::kLenDev, IecLinkPage::kLenCot, IecLinkPage::kLenAddr})
        controls_->Choose(*page_, id, "2");
    }
    controls_->Type(*page_, c.control, c.text);
    EXPECT_EQ(page_->Apply(), !c.refused);
    if (c.refused) {
      EXPECT_TRUE(edits_.empty());
      // Open makes new controls for each case, so the list holds only reports from this Apply.
      EXPECT_EQ(controls_->reported, std::vector<uint16_t>{c.control});
      EXPECT_TRUE(page_->modified());
      EXPECT_TRUE(controls_->IsEnabled(PropertyPage::kApply));
    } else {
      EXPECT_TRUE(controls_->reported.empty());
      EXPECT_FALSE(edits_.empty());
    }
  }
}

// Walks the three channels of one signal, each stored in a different form: a device's element, a
// server element and a formula. Then it edits the backup channel and checks the text put together
// from the controls.
TEST_F(PageTest, ChannelTextsShowAsDeviceAndElementOrFormula) {
  auto& link = Add<model::IecLinkRecord>(1, "Линия");
  link.protocol = 1;
  auto& device = Add<model::IecDevRecord>(3, "КП-3");
  // The parent link supplies the second half of the device's label, giving "КП-3 : Линия".
  device.parent = 1;
  auto& ts = Add<model::TsRecord>(5, "Выключатель");
  ts.tag.c1_item.Set("{IEC_DEV.3!Online}");
  ts.tag.c2_item.Set("{Server!CPU}");
  ts.tag.control_item.Set("TIT.3 + 1");
  store_.OnLoaded();
  Open(std::make_unique<TsPage>(), model::TABLE_TS, {5});
  // GetChannelText and channels belong to the signal page, not to the base class.
  auto* page = static_cast<SignalPage*>(page_.get());

  // "{IEC_DEV.3!Online}" is split at the exclamation mark: the part before it selects device 3 and
  // the part after it appears as a readable element name.
  EXPECT_EQ(Text(SignalPage::kDevice), "КП-3 : Линия");
  EXPECT_EQ(Text(SignalPage::kElement), "<Связь>");
  EXPECT_FALSE(controls_->IsChecked(SignalPage::kFormulaCheck));
  EXPECT_FALSE(controls_->IsEnabled(SignalPage::kFormula));
  const auto& devices = controls_->state.at(SignalPage::kDevice).items;
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_GE(devices.size(), 4u);
  EXPECT_EQ(devices[0], "<Нет>");
  EXPECT_EQ(devices[1], "<Сервер>");

  controls_->Choose(*page_, SignalPage::kChannel, "Резервный");
  EXPECT_EQ(Text(SignalPage::kDevice), "<Сервер>");
  EXPECT_EQ(Text(SignalPage::kElement), "<Загрузка процессора>");
  EXPECT_FALSE(page_->modified()) << "a switch of channel is no change";

  controls_->Choose(*page_, SignalPage::kChannel, "Управление");
  // "TIT.3 + 1" has no braces around a device reference, so it is shown as a formula and the
  // device list falls back to none.
  EXPECT_TRUE(controls_->IsChecked(SignalPage::kFormulaCheck));
  EXPECT_EQ(Text(SignalPage::kFormula), "TIT.3 + 1");
  EXPECT_EQ(Text(SignalPage::kDevice), "<Нет>");

  // The backup channel: the device alone, then the server's memory.
  controls_->Choose(*page_, SignalPage::kChannel, "Резервный");
  controls_->Choose(*page_, SignalPage::kDevice, "КП-3 : Линия");
  // With no element the exclamation mark is left out too, giving the device reference alone.
  controls_->Type(*page_, SignalPage::kElement, "");
  EXPECT_EQ(page->GetChannelText(), "{IEC_DEV.3}");
  controls_->Choose(*page_, SignalPage::kDevice, "<Нет>");
  // Without a device the element text is the whole channel, stored with no braces.
  controls_->Type(*page_, SignalPage::kElement, "Насос.Ток");
  EXPECT_EQ(page->GetChannelText(), "Насос.Ток");
  // Leaving a channel stores what its controls hold. Index 1 is the backup channel, after the main
  // one at 0.
  controls_->Choose(*page_, SignalPage::kChannel, "Основной");
  EXPECT_EQ(page->channels()[1], "Насос.Ток");
  ASSERT_TRUE(page_->Apply());
  // The main and control channels were displayed as well; their texts come out the same as they
  // went in, so they make no edit.
  EXPECT_EQ(edits_, (std::vector<Edit>{{5, {"C2_ITEM"}}})) << "only the channel changed";
}

// The field holds 50 bytes: 51 are refused whole and 50 are accepted on the same page, without
// opening it again. The edit is to C1_ITEM because the page opens on the main channel.
TEST_F(PageTest, ChannelOverItsFieldIsRefusedNotCut) {
  Add<model::TsRecord>(5, "Выключатель");
  Open(std::make_unique<TsPage>(), model::TABLE_TS, {5});
  // Switches the channel to a formula, so that the formula box supplies its text.
  controls_->Click(*page_, SignalPage::kFormulaCheck);
  controls_->Type(*page_, SignalPage::kFormula, std::string(51, 'a'));
  EXPECT_FALSE(page_->Apply());
  EXPECT_EQ(controls_->reported, std::vector<uint16_t>{SignalPage::kFormula});
  EXPECT_TRUE(edits_.empty());
  controls_->Type(*page_, SignalPage::kFormula, std::string(50, 'a'));
  EXPECT_TRUE(page_->Apply());
  EXPECT_EQ(edits_, (std::vector<Edit>{{5, {"C1_ITEM"}}}));
}

TEST_F(PageTest, StaleCheckAndSimulationDefaults) {
  auto& ts = Add<model::TsRecord>(5, "Выключатель");
  // Zero means that staleness is not checked. The page then shows 300 as a proposal, with the box
  // disabled.
  ts.tag.stale_period = 0;
  Add<model::SimItemRecord>(7, "Пила");
  auto& sim = Add<model::SimItemRecord>(8, "Синус");
  // Values of -1 are unset, and the page shows defaults in their place: 60000 for the period, 1000
  // for the update interval and 0 for the phase.
  sim.period = sim.phase = sim.update_interval = -1;
  Open(std::make_unique<TsPage>(), model::TABLE_TS, {5});
  EXPECT_EQ(Text(SignalPage::kStaleTime), "300");
  EXPECT_FALSE(controls_->IsEnabled(SignalPage::kStaleTime));
  EXPECT_EQ(Text(SignalPage::kSimulationSignal), "<Нет>");
  EXPECT_EQ(controls_->state.at(SignalPage::kSimulationSignal).items,
            (std::vector<std::string>{"<Нет>", "Пила", "Синус"}));
  controls_->Click(*page_, SignalPage::kStaleCheck);
  EXPECT_TRUE(controls_->IsEnabled(SignalPage::kStaleTime));
  EXPECT_EQ(controls_->focused, SignalPage::kStaleTime);
  ASSERT_TRUE(page_->Apply());
  // Ticking the check turns the proposed 300 into a real value. The row holds 0, so the field
  // differs although nothing was typed.
  EXPECT_EQ(edits_, (std::vector<Edit>{{5, {"STALE_PERIOD"}}}));

  Open(std::make_unique<SimItemPage>(), model::TABLE_SIM_ITEM, {8});
  EXPECT_EQ(Text(SimItemPage::kPeriod), "60000");
  EXPECT_EQ(Text(SimItemPage::kUpdateInterval), "1000");
  EXPECT_EQ(Text(SimItemPage::kPhase), "0");
  EXPECT_TRUE(controls_->IsChecked(SimItemPage::kRandom));
}

TEST_F(PageTest, IecLinkPages) {
  auto& link = Add<model::IecLinkRecord>(1, "Линия");
  link.protocol = 0;
  // 0xFFFF marks a timeout as unset; the page shows 15, 10 and 30 for them. An unset K, 255 in the
  // next line, has no such default and shows empty.
  link.send_timeout = link.receive_timeout = link.idle_timeout = 0xFFFF;
  link.max_send = 255;
  link.len_dev = 1;
  link.len_cot = 2;
  link.len_addr = 3;
  link.t0 = 7;
  link.transport.Set("TCP;Active;Host=10.0.0.1;Port=2404");
  Open(std::make_unique<IecLinkPage>(IecLinkPage::kDialog104), model::TABLE_IEC_LINK, {1});
  EXPECT_EQ(Text(IecLinkPage::kSendTimeout), "15");
  EXPECT_EQ(Text(IecLinkPage::kReceiveTimeout), "10");
  EXPECT_EQ(Text(IecLinkPage::kIdleTimeout), "30");
  EXPECT_EQ(Text(IecLinkPage::kMaxSend), "");
  EXPECT_EQ(Text(IecLinkPage::kLenAddr), "3");
  EXPECT_EQ(Text(TransportPage::kTransportText), "TCP;Active;Host=10.0.0.1;Port=2404");

  // A passive transport sets MODE.
  controls_->transport_answer = "TCP;Passive;Port=2404";
  // The fake answers with transport_answer, where the program would ask the operator for the
  // transport.
  controls_->Click(*page_, TransportPage::kChangeTransport);
  EXPECT_TRUE(page_->modified());
  ASSERT_TRUE(page_->Apply());
  // The change from Active to Passive brings MODE along. The timeouts shown as 15, 10 and 30 are
  // not written over their unset values, since the operator did not touch them.
  EXPECT_EQ(edits_, (std::vector<Edit>{{1, {"MODE", "TRANSPORT"}}}));

  // The 101 page has none of the 104 controls and writes none of them.
  edits_.clear();
  link.protocol = 1;
  Open(std::make_unique<IecLinkPage>(IecLinkPage::kDialog101), model::TABLE_IEC_LINK, {1});
  // The control is absent altogether, not merely hidden, so the page has to cope with a template
  // that lacks it.
  EXPECT_EQ(controls_->state.count(IecLinkPage::kT0), 0u);
  controls_->Click(*page_, IecLinkPage::kDisabled);
  ASSERT_TRUE(page_->Apply());
  EXPECT_EQ(edits_, (std::vector<Edit>{{1, {"DISABLED"}}}));

  // Unset lengths show nothing and refuse until chosen.
  edits_.clear();
  link.len_dev = 0;
  Open(std::make_unique<IecLinkPage>(IecLinkPage::kDialog101), model::TABLE_IEC_LINK, {1});
  EXPECT_EQ(Text(IecLinkPage::kLenDev), "");
  // Any change will do here: it makes Apply look at the page, and the length is then refused
  // although the operator never touched it.
  controls_->Click(*page_, IecLinkPage::kDisabled);
  EXPECT_FALSE(page_->Apply());
  EXPECT_EQ(controls_->reported, std::vector<uint16_t>{IecLinkPage::kLenDev});
}

TEST_F(PageTest, PortAndDevicePages) {
  auto& port = Add<model::ModbusPortRecord>(2, "Порт");
  // Mode 2 is the TCP choice among the mode buttons.
  port.mode = 2;
  port.disabled = 1;
  Open(std::make_unique<ModbusPortPage>(), model::TABLE_MODBUS_PORTS, {2});
  EXPECT_TRUE(controls_->IsChecked(ModbusPortPage::kTcp));
  EXPECT_TRUE(controls_->IsChecked(ModbusPortPage::kDisabled));
  // Moves the choice by hand, clearing one button and setting the other. SetChecked is not given
  // the page, so OnCommand has to tell it of the change.
  controls_->SetChecked(ModbusPortPage::kTcp, false);
  controls_->SetChecked(ModbusPortPage::kAscii, true);
  page_->OnCommand(ModbusPortPage::kAscii, 0);
  controls_->Click(*page_, ModbusPortPage::kDisabled);
  ASSERT_TRUE(page_->Apply());
  EXPECT_EQ(edits_, (std::vector<Edit>{{2, {"MODE", "DISABLED"}}}));
  EXPECT_EQ(port.mode, 2) << "the page never changes the local row";

  // Two links of different protocol, so that the device can be moved from one to the other by
  // changing its parent.
  auto& link104 = Add<model::IecLinkRecord>(1, "104");
  link104.protocol = 0;
  auto& link101 = Add<model::IecLinkRecord>(2, "101");
  link101.protocol = 1;
  auto& device = Add<model::IecDevRecord>(3, "КП");
  device.parent = 1;
  device.sync = 0;
  Open(std::make_unique<IecDevPage>(), model::TABLE_IEC_DEV, {3});
  // The link address is hidden under a link of protocol 0 and appears further down under one of
  // protocol 1.
  EXPECT_FALSE(controls_->state.at(IecDevPage::kLinkAddr).shown);
  EXPECT_FALSE(controls_->IsEnabled(IecDevPage::kSyncPeriod));
  controls_->Click(*page_, IecDevPage::kSync);
  EXPECT_TRUE(controls_->IsEnabled(IecDevPage::kSyncPeriod));
  // The poll boxes have consecutive ids starting at kPoll1, so an offset of 15 is the sixteenth,
  // POLL_16.
  controls_->Type(*page_, IecDevPage::kPoll1 + 15, "60");
  ASSERT_TRUE(page_->Apply());
  // The port's edit is still in the list, so only the last entry is compared.
  EXPECT_EQ(edits_.back(), (Edit{3, {"SYNC", "POLL_16"}}));
  device.parent = 2;
  // Opened again because the page reads the parent link's protocol when it loads.
  Open(std::make_unique<IecDevPage>(), model::TABLE_IEC_DEV, {3});
  EXPECT_TRUE(controls_->state.at(IecDevPage::kLinkAddr).shown);
}

TEST_F(PageTest, TsParamsColoursAndLabels) {
  auto& params = Add<model::TsParamsRecord>(1, "Формат");
  params.clr_open = 0;
  params.clr_close = 3;
  params.lbl_open.Set("Откл");
  Open(std::make_unique<TsParamsPage>(), model::TABLE_TS_PARAMS, {1});
  // A colour of 0 is unset and selects nothing, while 3 selects entry 3.
  EXPECT_EQ(controls_->GetSelection(TsParamsPage::kColorOpen), -1);
  EXPECT_EQ(controls_->GetSelection(TsParamsPage::kColorClose), 3);
  EXPECT_EQ(Text(TsParamsPage::kLabelOpen), "Откл");
  // Setting the selection does not notify the page; the command that follows does.
  controls_->SetSelection(TsParamsPage::kColorOpen, 8);
  page_->OnCommand(TsParamsPage::kColorOpen, 1);
  ASSERT_TRUE(page_->Apply());
  // The unset colour gets a value; the other colour and the label were loaded but not touched, so
  // they are not written.
  EXPECT_EQ(edits_, (std::vector<Edit>{{1, {"CLR_OPEN"}}}));
}

}  // namespace
}  // namespace views
