// The device log view in a shown window: what the operator sees of a few
// lines, the check mark of its menu, and a save through Qt's own dialog,
// which asks before it overwrites.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "client/app/window_type.h"
#include "client/qt/controls/install.h"
#include "client/qt/dialogs/save_file_prompts.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/views/shell/device_log_test_support.h"
#include "client/views/shell/device_log_view.h"
#include "common/base/exit_callback.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"
#include "testing/local_zone.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace ui {
namespace {

using views::DeviceLogView;

using views::test::kLogDevice;
using views::test::kLogPort;

// Runs `step` on the first top-level widget of type T that is visible, from
// inside whatever nested loop shows it.
template <class T>
void WhenVisible(base::IoMessageLoop* loop, std::function<void(T*)> step) {
  // Call this before the call that opens the widget, since that one blocks in its nested loop. The
  // step runs at most once, after this function has returned.
  loop->PostTask([loop, step] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<T*>(widget); found != nullptr && found->isVisible()) {
        step(found);
        return;
      }
    }
    // Posting again instead of looping here lets the nested loop handle other work, including the
    // showing of the widget.
    WhenVisible<T>(loop, step);
  });
}

class DeviceLogWindowTest : public testing::Test {
 protected:
  DeviceLogWindowTest() {
    InstallQtControls();
    InstallSaveFilePrompts();

    view_ = std::make_unique<DeviceLogView>(
        app::ViewContext{.config_store = &configuration_.store});
    app::WindowDescriptor descriptor(app::FindWindowType(DeviceLogView::kWindowType));
    descriptor.AddSection("Item").SetValue("path", "MODBUS_PORTS.4");
    view_->Attach(nullptr, descriptor);
    window_.Create(nullptr);
    window_.SetContent(view_->content_element());
    window_.Show(Size{620, 160}, view_->GetTitle());
  }
  // The view goes while the prompts are still installed. The two hooks outlive the fixture, so
  // they are cleared for the next test.
  ~DeviceLogWindowTest() override {
    view_.reset();
    app::SetSaveFileDialog(nullptr);
    app::SetWarningBox(nullptr);
  }

  // `ms` counts from kLogMorning, so 1250 stamps the line a second and a quarter after it.
  void AddLine(const std::string& text, model::RowRef item, int64_t ms) {
    view_->OnEvent(views::test::MakeLogLine(
        text, item,
        views::test::kLogMorning + static_cast<base::FileTime>(ms) * base::kFileTimePerMillisecond));
  }
  // Binary mode keeps line ends as written. A file that cannot be opened reads as "", just like an
  // empty one.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  test_support::LocalZone zone_;
  HostedMessageLoop loop_;
  // Holds the address of loop_, so it must stay declared after it.
  test_support::LoopGuard guard_{&loop_, 20000};
  base::ExitCallbackStack exit_callbacks_;
  views::test::LogConfiguration configuration_;
  ElementWindow window_;
  std::unique_ptr<DeviceLogView> view_;
  test_support::ScopedTempDir folder_{"device_log_window"};
};

TEST_F(DeviceLogWindowTest, AFewLinesAsTheOperatorSeesThem) {
  AddLine("Connecting transport TCP;Active;Host=127.0.0.1;Port=15020", kLogPort, 0);
  AddLine("Transport connect error CONNECTION_REFUSED", kLogPort, 3);
  AddLine("#RX: 01 03 04 00 00 3F 80 (7 bytes)", kLogDevice, 1250);
  // The tab and the line break must not make further rows: the checks below expect four rows in
  // all and blank space under them.
  AddLine("Опрос\tзавершён\r\nуспешно", kLogDevice, 1251);
  window_.PaintBackBuffer(Rect{0, 0, 620, 160});
  const QImage image = window_.widget()->grab().toImage();

  const int32_t header = view_->grid()->header_height();
  const int32_t row = view_->grid()->row_height();
  // Counts the pixels darker than mid-grey; the right and bottom bounds are exclusive.
  auto dark = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    int n = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) n += qGray(image.pixel(x, y)) < 128;
    return n;
  };
  // Every column of every line carries text; below the lines nothing.
  for (int32_t line = 0; line < 4; ++line) {
    SCOPED_TRACE(line);
    const int32_t top = header + line * row;
    // The ranges stay two pixels clear of the column edges at 100, 200 and 600, so that only text
    // is counted.
    EXPECT_GT(dark(2, 98, top, top + row), 20);
    EXPECT_GT(dark(102, 198, top, top + row), 20);
    EXPECT_GT(dark(202, 598, top, top + row), 20);
  }
  EXPECT_EQ(dark(0, 600, header + 4 * row + 1, 140), 0);
  // No grid lines between the columns of a line that is not selected.
  for (int32_t x : {99, 100, 199, 200})
    EXPECT_EQ(dark(x, x + 1, header + 1, header + 2 * row - 1), 0) << x;
  // The newest line is the current one.
  EXPECT_EQ(view_->grid()->GetCurrentRow(), 3);
}

TEST_F(DeviceLogWindowTest, TheMenuChecksPauseWhilePaused) {
  std::vector<bool> checked;
  for (bool paused : {false, true}) {
    // Queued before OnContextMenu, which opens the menu. The step fills `checked` by reference,
    // and the comparison at the end also proves that it ran once in each pass.
    WhenVisible<QMenu>(&loop_, [&](QMenu* menu) {
      const QList<QAction*> actions = menu->actions();
      ASSERT_EQ(actions.size(), 5);
      EXPECT_EQ(actions[0]->text().toStdString(), "Пауза");
      EXPECT_TRUE(actions[1]->isSeparator());
      EXPECT_EQ(actions[4]->text().toStdString(), "Очистить");
      checked.push_back(actions[0]->isChecked());
      menu->close();
    });
    view_->OnContextMenu(50, 50);
    // Opening and closing the menu leaves the state alone; only the command below changes it, so
    // the first pass sees false and the second true.
    EXPECT_EQ(view_->paused(), paused);
    view_->OnCommand(app::kPauseCommand);
  }
  EXPECT_EQ(checked, (std::vector<bool>{false, true}));
}

TEST_F(DeviceLogWindowTest, SavesThroughQtsOwnDialogWhichAsksBeforeOverwriting) {
  AddLine("первая", kLogDevice, 0);
  AddLine("вторая", kLogPort, 1000);
  // The dialog opens in the working folder.
  const std::filesystem::path working = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  // The working folder belongs to the whole process. The destructor puts it back even when an
  // ASSERT leaves the test early, and before folder_ is destroyed.
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{working};
  // Taken before the view is cleared, because it is also what the file must still hold after No.
  const std::string expected = view_->FormatLines();
  std::vector<std::string> seen;
  auto answer = [&](const std::string& name) {
    // `name` is captured by value: the step runs after `answer` has returned, when the caller's
    // temporary string is gone.
    WhenVisible<QFileDialog>(&loop_, [&, name](QFileDialog* dialog) {
      // Only Qt's own dialog is made of widgets that the test can find and fill in.
      EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
      EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
      EXPECT_EQ(dialog->nameFilters(),
                (QStringList{QString::fromUtf8("Файлы Log (*.log)"),
                             QString::fromUtf8("Все файлы (*)")}));
      EXPECT_EQ(dialog->defaultSuffix(), "log");
      auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(edit, nullptr);
      seen.push_back(edit->text().toStdString());
      edit->setText(QString::fromStdString(name));
      // QFileDialog declares accept() protected, so it is invoked by name. On the same thread this
      // is a direct call, and the overwrite question comes up inside it.
      QMetaObject::invokeMethod(dialog, "accept");
    });
  };

  // A name without an extension gets ".log".
  answer("журнал");
  view_->OnCommand(app::kSaveAsCommand);
  const std::string file = folder_.path() + "/журнал.log";
  EXPECT_EQ(ReadFile(file), expected);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size(), 15u) << seen[0];  // "YYYYMMDD_hhmmss"

  // Saving over it asks first; No keeps the old file.
  view_->OnCommand(app::kClearCommand);
  // The view is empty by now, so the two answers give different files: after No the old lines
  // remain, after Yes the file is empty.
  for (auto button : {QMessageBox::No, QMessageBox::Yes}) {
    answer("журнал.log");
    // Queued along with the file dialog's step; it keeps posting itself until accepting the
    // existing name brings up the question.
    WhenVisible<QMessageBox>(&loop_, [&, button](QMessageBox* box) {
      box->button(button)->click();
      // After No the dialog stays open: cancel it.
      if (button == QMessageBox::No) {
        // Posted rather than called, so that the message box can finish closing before the dialog
        // under it is rejected.
        WhenVisible<QFileDialog>(&loop_, [](QFileDialog* dialog) { dialog->reject(); });
      }
    });
    view_->OnCommand(app::kSaveAsCommand);
    EXPECT_EQ(ReadFile(file), button == QMessageBox::No ? expected : "");
  }
}

TEST_F(DeviceLogWindowTest, AWarningGoesToTheShellsBox) {
  std::vector<std::string> boxes;
  ScopedMessageBoxAnswerer answerer([&](const MessageBoxRequest& request) {
    // ShowWarningBox takes the text first and the caption second; recording the caption first
    // shows that the two are not swapped on the way.
    boxes.push_back(request.caption + ": " + request.text);
    EXPECT_EQ(request.kind, MessageBoxKind::kWarning);
    return kAnswerOk;
  });
  app::ShowWarningBox("Не удалось сохранить файл \"x\": Отказано в доступе", "Наблюдение");
  EXPECT_EQ(boxes, (std::vector<std::string>{
                       "Наблюдение: Не удалось сохранить файл \"x\": Отказано в доступе"}));
}

}  // namespace
}  // namespace ui
