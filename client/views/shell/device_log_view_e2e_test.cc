// The device log view against the real server in a fresh data folder: a
// MODBUS port inserted through the configuration proxy, aimed at a TCP port
// nobody listens on, writes its connection attempts to its log every few
// seconds; the lines reach the view, which follows them, holds at most 999,
// pauses, clears and saves them.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/edit_history.h"
#include "client/app/live_server_test_fixture.h"
#include "client/app/save_file_prompt.h"
#include "client/app/window_type.h"
#include "client/link/event_source.h"
#include "client/views/shell/device_log_view.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/packed_row.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"
#include "testing/test_server_process.h"
#include "testing/test_support.h"

namespace views {
namespace {

constexpr uint8_t kFieldPortTransport = 200;
constexpr uint8_t kFieldPortMode = 103;
constexpr char kPortName[] = "Линия без ответа";

// Counts what a second subscription to the same log hears: the lines the
// server sent, whether the view kept them or not.
class LineCounter : public model::EventSink {
 public:
  void OnEvent(const model::EventRecord&) override { ++count; }
  int count = 0;
};

class DeviceLogViewE2eTest : public testing::Test {
 protected:
  // Two rounds of connection attempts (one every 5 s) fit with room to
  // spare.
  static constexpr int kWaitMs = 30000;

  void SetUp() override {
    ASSERT_TRUE(server_.LogIn(loop_));
    history_.emplace(&server_.configuration());
  }
  void TearDown() override {
    app::SetSaveFileDialog(nullptr);
    app::SetWarningBox(nullptr);
  }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
    return test_support::RunUntil(loop_, done, kWaitMs);
  }
  // The id of the MODBUS port of that name, 0 when the mirror has none.
  int32_t FindPort() {
    const model::ConfigTable& table =
        server_.configuration().schema().GetTable(model::TABLE_MODBUS_PORTS);
    const model::FieldDescriptor& name = model::GetNameField(table.type());
    int32_t found = 0;
    table.ForEachRow([&](int32_t id, const void* row) {
      if (model::GetFieldText(name, row) == kPortName) found = id;
    });
    return found;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_stack_;
  test_support::ScopedTempDir folder_{"device_log_e2e"};
  app::test::LiveServerLink server_{folder_.path()};
  // Sends to the mirror of the login; made once logged in.
  std::optional<app::EditHistory> history_;
};

TEST_F(DeviceLogViewE2eTest, AClosedPortsLogReachesTheViewWhichFollowsPausesClearsAndSaves) {
  const uint16_t closed_port = server::test::PickFreePort();
  ASSERT_NE(closed_port, 0);
  model::FieldValueList values(*model::FindRecordType(model::TABLE_MODBUS_PORTS));
  values.SetText(model::FIELD_NAME, kPortName);
  values.SetText(kFieldPortTransport,
                 base::StringPrintf("TCP;Active;Host=127.0.0.1;Port=%u", closed_port));
  values.SetValue(kFieldPortMode, uint8_t{2});
  history_->RecordInsertRows(model::TABLE_MODBUS_PORTS, values.values());
  ASSERT_TRUE(RunUntil([&] { return FindPort() != 0; })) << server_.Output();
  const int32_t port = FindPort();
  const std::string path = "MODBUS_PORTS." + std::to_string(port);

  DeviceLogView view{app::ViewContext{.connection = &server_.connection(),
                                      .config_store = &server_.configuration()}};
  app::WindowDescriptor descriptor(app::FindWindowType(DeviceLogView::kWindowType));
  descriptor.AddSection("Item").SetValue("path", path);
  view.Attach(nullptr, descriptor);
  view.grid()->SetBounds(ui::Rect{0, 0, 600, 300});
  ASSERT_TRUE(view.subscribed());
  EXPECT_EQ(view.GetTitle(), kPortName);
  LineCounter counter;
  client::EventSource second(&server_.connection(), path);
  second.set_sink(&counter);
  second.Start();

  // The attempts reach the view, and the current row follows the newest.
  ASSERT_TRUE(RunUntil([&] { return view.line_count() >= 3; })) << server_.Output();
  std::string texts;
  for (int32_t row = 0; row < view.row_count(); ++row) {
    EXPECT_EQ(view.GetCellText(row, DeviceLogView::kObjectColumn), kPortName);
    EXPECT_EQ(view.GetCellText(row, DeviceLogView::kTimeColumn).size(), 12u);
    texts += view.GetCellText(row, DeviceLogView::kTextColumn) + "\n";
  }
  EXPECT_NE(texts.find("Transport"), std::string::npos) << texts;
  EXPECT_EQ(view.grid()->GetCurrentRow(), view.row_count() - 1);
  const size_t seen = view.line_count();
  ASSERT_TRUE(RunUntil([&] { return view.line_count() > seen; })) << server_.Output();
  EXPECT_EQ(view.grid()->GetCurrentRow(), view.row_count() - 1);

  // Paused, the server's next lines are dropped, and stay dropped.
  view.OnCommand(app::kPauseCommand);
  EXPECT_EQ(view.GetTitle(), std::string(kPortName) + " [Пауза]");
  const size_t held = view.line_count();
  const int heard = counter.count;
  ASSERT_TRUE(RunUntil([&] { return counter.count > heard; })) << server_.Output();
  EXPECT_EQ(view.line_count(), held);
  view.OnCommand(app::kPauseCommand);
  EXPECT_EQ(view.line_count(), held);
  ASSERT_TRUE(RunUntil([&] { return view.line_count() > held; })) << server_.Output();

  // Cleared, the next line is the first row.
  view.OnCommand(app::kClearCommand);
  EXPECT_EQ(view.row_count(), 0);
  ASSERT_TRUE(RunUntil([&] { return view.line_count() >= 1; })) << server_.Output();
  EXPECT_EQ(view.grid()->GetCurrentRow(), view.row_count() - 1);

  // Full, a line from the server drops the oldest.
  view.OnCommand(app::kClearCommand);
  model::EventRecord filler;
  for (int i = 1; i <= 999; ++i) {
    const std::string text = "заполнение " + std::to_string(i);
    filler.message = base::NarrowToWide(text.data(), text.size());
    view.OnEvent(filler);
  }
  const size_t before_real = view.line_count();
  ASSERT_TRUE(RunUntil([&] {
    return view.GetCellText(view.row_count() - 1, DeviceLogView::kObjectColumn) == kPortName;
  })) << server_.Output();
  EXPECT_EQ(before_real, 999u);
  EXPECT_EQ(view.line_count(), 999u);
  EXPECT_NE(view.GetCellText(0, DeviceLogView::kTextColumn), "заполнение 1");

  // Saved and read back: a line per row, three fields each, CR LF.
  view.OnCommand(app::kPauseCommand);  // the file is compared with the view
  const std::string file = folder_.path() + "/журнал.log";
  std::vector<std::string> warnings;
  app::SetWarningBox([&](const std::string& text, const std::string&) { warnings.push_back(text); });
  app::SetSaveFileDialog([&](const app::SaveFileRequest&, std::string* chosen) {
    *chosen = file;
    return true;
  });
  view.OnCommand(app::kSaveAsCommand);
  const std::string saved = ReadFile(file);
  EXPECT_EQ(saved, view.FormatLines());
  size_t lines = 0;
  for (size_t start = 0, end; (end = saved.find("\r\n", start)) != std::string::npos;
       start = end + 2, ++lines) {
    const std::string line = saved.substr(start, end - start);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  EXPECT_EQ(lines, view.line_count());
  EXPECT_TRUE(warnings.empty());

  // A folder that cannot take the file: a warning, and nothing lost.
  app::SetSaveFileDialog([&](const app::SaveFileRequest&, std::string* chosen) {
    *chosen = file + "/нельзя.log";
    return true;
  });
  view.OnCommand(app::kSaveAsCommand);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(file + "/нельзя.log"), std::string::npos) << warnings[0];
  EXPECT_EQ(view.line_count(), 999u);
  EXPECT_EQ(ReadFile(file), saved);
  EXPECT_EQ(server_.server().Stop(), 0) << server_.Output();
}

}  // namespace
}  // namespace views
