// The edit history against the real server in a fresh data folder: edits
// come back through the mirror, refusals and deletions become local events.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/delete_object_tree.h"
#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/local_event_log.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace app {
namespace {

// Runs changes through an EditHistory wired to a live server and judges them from two sides: the
// rows in the mirror that LogIn returns, and the events in the log. LogIn has to come first in a
// test, since it creates the history. A recorded change makes progress only while RunUntil turns
// the loop, so each test records, waits for a condition, then checks. NameOf reads the mirror side
// and Notices the log side.
class EditHistoryE2eTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 15000;

  // Logs the user in on the program's link; its mirror is the program's
  // configuration.
  client::ConfigurationProxy& LogIn(const std::string& user) {
    // EXPECT rather than ASSERT, because gtest's fatal macros can't be used in a function that
    // returns a value. A failed login is therefore recorded and the test runs on.
    EXPECT_TRUE(server_.LogIn(loop_, user));
    // The history sends to the mirror of this login.
    history_.emplace(&server_.configuration(), &log_);
    return server_.configuration();
  }
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  // One line per event, severity first, such as "90 Правка ...", so a single prefix check covers
  // both severity and operation.
  std::vector<std::string> Notices() const {
    std::vector<std::string> lines;
    for (const auto& event : log_.Events())
      lines.push_back(std::to_string(event->severity) + " " + base::WideToNarrow(event->message));
    return lines;
  }
  // The list carries the name alone; an insert that needs a parent adds it to the result.
  static model::FieldValueList Named(model::TableKind kind, const std::string& name) {
    model::FieldValueList values(*model::FindRecordType(kind));
    values.SetText(model::FIELD_NAME, name);
    return values;
  }
  static std::string NameOf(const model::ConfigStore& store, model::TableKind kind, int32_t id) {
    const void* row = store.schema().GetTable(kind).FindRow(id);
    return row ? model::GetFieldText(model::GetNameField(*model::FindRecordType(kind)), row)
               : std::string("(none)");
  }

  // Declaration order matters: server_ is built from temp_dir_'s path, and history_, which holds
  // pointers into server_ and log_, is declared last so that it is destroyed first.
  base::MessagePumpLoop loop_;
  test_support::ScopedTempDir temp_dir_{"edit_history_e2e"};
  app::test::LiveServerLink server_{temp_dir_.path()};
  base::ExitCallbackStack exit_stack_;
  LocalEventLog log_;
  // Empty until LogIn; dereferencing it earlier is undefined behaviour.
  std::optional<EditHistory> history_;
};

TEST_F(EditHistoryE2eTest, AnEditComesBackThroughTheMirrorAndASecondTakesItBack) {
  client::ConfigurationProxy& root = LogIn("root");
  EditHistory& history = *history_;
  history.set_show_write_ok(true);
  const std::string original = NameOf(root, model::TABLE_TIT, 3);
  ASSERT_NE(original, "(none)");

  history.RecordEdit(model::TABLE_TIT, 3, Named(model::TABLE_TIT, "ТИТ переименован").values());
  ASSERT_TRUE(RunUntil([&] { return NameOf(root, model::TABLE_TIT, 3) == "ТИТ переименован"; }));
  history.RecordEdit(model::TABLE_TIT, 3, Named(model::TABLE_TIT, original).values());
  ASSERT_TRUE(RunUntil([&] { return NameOf(root, model::TABLE_TIT, 3) == original; }));
  // The new name can show in the mirror before the history has finished with the reply, so the
  // notices need a wait of their own.
  ASSERT_TRUE(RunUntil([&] { return !history.busy() && Notices().size() == 2; }));
  const std::string ok = ": " + base::StatusTextA(0) + ".";
  EXPECT_EQ(Notices()[0].rfind("50 Правка ", 0), 0u) << Notices()[0];
  // Each notice names the object as it was called before that edit: the first carries the original
  // name, the second the temporary one.
  EXPECT_NE(Notices()[0].find(original + ok), std::string::npos) << Notices()[0];
  EXPECT_NE(Notices()[1].find("ТИТ переименован" + ok), std::string::npos) << Notices()[1];
}

TEST_F(EditHistoryE2eTest, AUserWithoutTheConfigureRightIsRefused) {
  client::ConfigurationProxy& viewer = LogIn("Клиент 1");
  const std::string original = NameOf(viewer, model::TABLE_TIT, 3);
  history_->RecordEdit(model::TABLE_TIT, 3, Named(model::TABLE_TIT, "Не выйдет").values());
  ASSERT_TRUE(RunUntil([&] { return !Notices().empty(); }));
  EXPECT_EQ(Notices()[0].rfind("90 Правка ", 0), 0u) << Notices()[0];
  EXPECT_NE(Notices()[0].find(": " + base::StatusTextA(base::kResultAccessDenied) + "."),
            std::string::npos)
      << Notices()[0];
  // The refused name must not have reached the mirror either.
  EXPECT_EQ(NameOf(viewer, model::TABLE_TIT, 3), original);
}

TEST_F(EditHistoryE2eTest, ARefusedDeletionListsTheDependantsAndTheSubtreeGoesChildrenFirst) {
  client::ConfigurationProxy& root = LogIn("root");
  EditHistory& history = *history_;
  history.set_show_write_ok(true);
  // Looks a row up by name, as the test doesn't know the ids of the rows it inserts. Returns 0
  // when no row matches, and the last match if several do.
  auto find = [&](model::TableKind kind, const char* name) {
    const model::ConfigTable& table = root.schema().GetTable(kind);
    const model::FieldDescriptor& field = model::GetNameField(table.type());
    int32_t found = 0;
    table.ForEachRow([&](int32_t id, const void* row) {
      if (model::GetFieldText(field, row) == name) found = id;
    });
    return found;
  };
  history.RecordInsertRows(model::TABLE_GROUP, Named(model::TABLE_GROUP, "Под снос").values());
  ASSERT_TRUE(RunUntil([&] { return find(model::TABLE_GROUP, "Под снос") != 0; }));
  const int32_t group = find(model::TABLE_GROUP, "Под снос");
  for (const char* name : {"Первый", "Второй"}) {
    model::FieldValueList tit = Named(model::TABLE_TIT, name);
    tit.SetValue<int32_t>(model::FIELD_PARENT, group);
    history.RecordInsertRows(model::TABLE_TIT, tit.values());
  }
  // Waiting for the idle history as well keeps a late success notice from landing in the log after
  // it is cleared.
  ASSERT_TRUE(RunUntil([&] { return find(model::TABLE_TIT, "Второй") != 0 && !history.busy(); }));
  log_.Clear();

  // The server refuses a group with objects in it, and names them.
  history.RecordDelete(model::TABLE_GROUP, group);
  ASSERT_TRUE(RunUntil([&] { return !Notices().empty(); }));
  const std::string notice = Notices()[0];
  EXPECT_EQ(notice.rfind("90 Удаление Под снос: ", 0), 0u) << notice;
  std::vector<std::string> lines;
  // Splits at newlines. With "a\nb" (size 3) it takes "a" at 0 and "b" at 2, then start becomes 4
  // and the loop ends.
  for (size_t start = 0, end; start <= notice.size(); start = end + 1) {
    end = notice.find('\n', start);
    if (end == std::string::npos) end = notice.size();
    lines.push_back(notice.substr(start, end - start));
  }
  // lines[0] is compared with itself, so this checks the two dependants, their order and that
  // nothing follows; the first line was checked by its prefix above.
  EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "Под снос : Первый", "Под снос : Второй"}));
  EXPECT_EQ(find(model::TABLE_GROUP, "Под снос"), group);

  // The whole subtree, children first, goes.
  log_.Clear();
  // Three deletions: the two TIT rows and their group.
  EXPECT_EQ(DeleteObjectTree(history, root.FindObjectNode(model::TABLE_GROUP, group)), 3u);
  ASSERT_TRUE(RunUntil([&] { return Notices().size() == 3 && !history.busy(); }));
  for (const std::string& line : Notices())
    EXPECT_EQ(line.rfind("50 Удаление ", 0), 0u) << line;
  EXPECT_EQ(find(model::TABLE_GROUP, "Под снос"), 0);
  EXPECT_EQ(find(model::TABLE_TIT, "Первый"), 0);
  EXPECT_EQ(find(model::TABLE_TIT, "Второй"), 0);
}

}  // namespace
}  // namespace app
