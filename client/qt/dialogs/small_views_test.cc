// The small views with their Qt parts: the summary's period dialog (its
// defaults, its results and its refusals, and run from the view's
// "Опции"), the documentation view's browser (the local manual the build
// puts beside the program, web addresses as links, refused addresses and
// links), and pictures of the three views in a window.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimeEdit>
#include <QUrl>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_log.h"
#include "client/app/document_browser.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/dialogs/document_browser_element.h"
#include "client/qt/dialogs/small_view_parts.h"
#include "client/qt/dialogs/summary_period_dialog.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/ui/root_element.h"
#include "client/views/shell/documentation_view.h"
#include "client/views/shell/small_views.h"
#include "client/views/shell/status_view.h"
#include "client/views/shell/summary_view.h"
#include "common/base/file_path.h"
#include "gtest/gtest.h"
#include "testing/fake_file_time.h"
#include "testing/item_test_support.h"
#include "testing/local_zone.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"
#include "testing/test_support.h"

namespace ui {
namespace {

// Shared by the log writer, a plain function that can carry no state of its own. The lines outlive
// a test, so the fixture clears them at the start.
std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

void RecordLogLine(const char* format, va_list args) {
  // vsnprintf cuts a longer line to 1023 characters and a terminating zero, so tests can look for
  // text near the start only.
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  LogLines().push_back(line);
}

// A receiver for the desktop's URL handlers: the addresses it was asked to
// open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Addresses in the order they arrived, as QUrl writes them, which may differ from the text in
  // the test.
  std::vector<std::string> opened;

 public slots:
  // Qt finds this slot by the name "Open", so its name and its QUrl parameter have to match what
  // setUrlHandler is given.
  void Open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// Carries no time zone: the caller decides whether the fields are UTC, as for the faked clock, or
// local, as for the pickers.
base::TimeFields Fields(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                        uint16_t minute) {
  return base::TimeFields{year, month, day, 0, hour, minute, 0, 0};
}

// Registers the views together with their Qt parts, records log lines and message boxes, and
// offers the helpers that build a view or work the period dialog. What it installs for the log,
// the boxes and the manual folder is set back in the destructor.
class SmallViewsUiTest : public ::testing::Test {
 protected:
  SmallViewsUiTest() {
    views::RegisterSmallViews();
    InstallSmallViewParts();
    app::SetLogLineWriter(&RecordLogLine);
    LogLines().clear();
    // Answers a refusal's warning at once, so pressing OK in a test returns with the warning
    // already recorded.
    answerer_ = std::make_unique<ScopedMessageBoxAnswerer>([this](const MessageBoxRequest& box) {
      boxes_.push_back(box.caption + ": " + box.text);
      return kAnswerOk;
    });
  }
  ~SmallViewsUiTest() override {
    answerer_.reset();
    app::SetLogLineWriter(nullptr);
    views::DocumentationView::SetManualFolderForTesting("");
    // Objects passed to deleteLater wait for an event loop, and none runs any more at this point.
    // Sending these events by hand deletes them before the next test begins.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  template <class View>
  std::unique_ptr<View> Make(const std::string& path = "", model::ConfigStore* store = nullptr) {
    // The factory returns the base type, chosen by the id that View declares.
    std::unique_ptr<app::ViewWindow> view =
        app::ViewFactory(View::kTypeId, app::ViewContext{.config_store = store});
    app::WindowDescriptor descriptor(app::FindWindowType(View::kTypeId));
    // Has to be set before Attach, which receives the descriptor.
    descriptor.path = path;
    view->Attach(nullptr, descriptor);
    // Ownership moves from the base pointer to the typed one. The cast is unchecked and relies on
    // kTypeId naming the class that the factory builds.
    return std::unique_ptr<View>(static_cast<View*>(view.release()));
  }

  // The running summary period dialog's window, or null.
  static QDialog* PeriodDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      // Hidden windows are passed over, so a dialog that has been built but not yet shown does not
      // count. The title is what tells this dialog from other top-level ones.
      if (dialog != nullptr && dialog->isVisible() &&
          dialog->windowTitle() == QString::fromUtf8(SummaryPeriodDialog::kTitle))
        return dialog;
    }
    return nullptr;
  }
  template <class Widget>
  static Widget* Control(QDialog* dialog, uint16_t id) {
    // Controls carry their id in decimal as the object name. The result is null unless both the id
    // and the widget class fit, so the two must agree at the call.
    return dialog->findChild<Widget*>(QString::number(id));
  }
  // Takes local times and uses year, month, day, hour and minute; the pickers' seconds become 0.
  static void SetPeriod(QDialog* dialog, int step, base::TimeFields start, base::TimeFields end) {
    Control<QComboBox>(dialog, SummaryPeriodDialog::kStep)->setCurrentIndex(step);
    Control<QDateEdit>(dialog, SummaryPeriodDialog::kStartDate)
        ->setDate(QDate(start.year, start.month, start.day));
    Control<QTimeEdit>(dialog, SummaryPeriodDialog::kStartTime)
        ->setTime(QTime(start.hour, start.minute));
    Control<QDateEdit>(dialog, SummaryPeriodDialog::kEndDate)
        ->setDate(QDate(end.year, end.month, end.day));
    Control<QTimeEdit>(dialog, SummaryPeriodDialog::kEndTime)->setTime(QTime(end.hour, end.minute));
  }
  // The handler runs inside click(), so its effects can be checked on the next line.
  static void Press(QDialog* dialog, uint16_t id) { Control<QPushButton>(dialog, id)->click(); }
  // Runs `step` from inside the dialog's run once it is shown.
  void WhenDialogShown(std::function<void(QDialog*)> step) {
    // Posts itself again until the dialog is visible. It has to be called before the command that
    // opens the dialog, because that command blocks until the dialog closes.
    loop_.PostTask([this, step] {
      if (QDialog* dialog = PeriodDialog()) {
        step(dialog);
      } else {
        WhenDialogShown(step);
      }
    });
  }

  // Declared before the guard that takes its address, and so destroyed after it.
  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 20000};
  std::unique_ptr<ScopedMessageBoxAnswerer> answerer_;
  std::vector<std::string> boxes_;
};

// Without a period the dialog offers the hour up to now, in local time; with one it shows that
// period and its step.
TEST_F(SmallViewsUiTest, PeriodDialogOpensOnTheLastHour) {
  test_support::LocalZone zone;  // UTC+3
  struct Case {
    const char* name;
    base::TimeFields now_utc;
    app::SummaryPeriod current;
    const char* start;  // as the pickers show it, local
    const char* end;
    int step;
  };
  // At UTC+3, 09:30 UTC is 12:30 local, so the hour before starts at 11:30. In the second case
  // 21:20 UTC is already 00:20 on 1 March, while the start is 23:20 on 28 February, so the two
  // dates must differ. The third case ignores the clock, and its step of 60 minutes is index 3 in
  // the list.
  const Case kCases[] = {
      {"no period yet", Fields(2026, 3, 1, 9, 30), {}, "01.03.2026 11:30:00",
       "01.03.2026 12:30:00", 0},
      {"an hour across midnight", Fields(2026, 2, 28, 21, 20), {}, "28.02.2026 23:20:00",
       "01.03.2026 00:20:00", 0},
      {"the view's period", Fields(2026, 3, 1, 9, 30), {13234020, 13234080, 60},
       "01.03.2026 10:00:00", "01.03.2026 11:00:00", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // In place before the dialog is built, because its default times come from the current time.
    test_support::FakeFileTime now(base::TimeFieldsToFileTime(c.now_utc));
    SummaryPeriodDialog dialog(c.current);
    WhenShown(&loop_, &dialog, [&] {
      QDialog* window = PeriodDialog();
      auto text = [&](uint16_t date, uint16_t time) {
        return Control<QDateEdit>(window, date)->text().toStdString() + " " +
               Control<QTimeEdit>(window, time)->text().toStdString();
      };
      EXPECT_EQ(text(SummaryPeriodDialog::kStartDate, SummaryPeriodDialog::kStartTime), c.start);
      EXPECT_EQ(text(SummaryPeriodDialog::kEndDate, SummaryPeriodDialog::kEndTime), c.end);
      auto* steps = Control<QComboBox>(window, SummaryPeriodDialog::kStep);
      EXPECT_EQ(steps->currentIndex(), c.step);
      ASSERT_EQ(steps->count(), 5);
      EXPECT_EQ(steps->itemText(4).toStdString(), "2 часа");
      // Ends the run with 2, the result that Cancel gives too, so RunModal below can return.
      dialog.EndModal(2);
    });
    EXPECT_EQ(dialog.RunModal(nullptr), 2);
  }
}

// Checks what OK makes of the pickers: an accepted period in stored form, or a warning that leaves
// the dialog open.
TEST_F(SmallViewsUiTest, PeriodDialogResults) {
  test_support::LocalZone zone;  // UTC+3
  struct Case {
    const char* name;
    int step;
    base::TimeFields start, end;
    const char* warning;  // null: accepted
    app::SummaryPeriod period;
  };
  // Periods are stored as minutes since 01.01.2001 00:00 UTC. 10:00 local on 1 March 2026 is 07:00
  // UTC, which is 9190 days and 420 minutes: 9190 * 1440 + 420 = 13234020. An hour later is
  // 13234080. In the refused case of 2001, 01:00 local is 22:00 UTC on 31 December 2000, before
  // the first minute that can be stored.
  const Case kCases[] = {
      {"an hour at 30 minutes", 2, Fields(2026, 3, 1, 10, 0), Fields(2026, 3, 1, 11, 0), nullptr,
       {13234020, 13234080, 30}},
      {"two hours at 2 hours", 4, Fields(2026, 3, 1, 10, 0), Fields(2026, 3, 1, 12, 0), nullptr,
       {13234020, 13234140, 120}},
      {"inverted", 0, Fields(2026, 3, 1, 11, 0), Fields(2026, 3, 1, 10, 0),
       "Сводка: Время начала больше времени окончания интервала.", {}},
      {"equal", 0, Fields(2026, 3, 1, 11, 0), Fields(2026, 3, 1, 11, 0),
       "Сводка: Время начала больше времени окончания интервала.", {}},
      {"2001 local, 2000 UTC", 0, Fields(2001, 1, 1, 1, 0), Fields(2001, 1, 1, 5, 0),
       "Сводка: Время начала не может быть раньше 01.01.2001 00:00 UTC.", {}},
      // The picker offers nothing before 2001: the year 2000 is taken as
      // its first day, whose first hours are still 2000 in UTC.
      {"2000", 0, Fields(2000, 6, 1, 1, 0), Fields(2026, 3, 1, 11, 0),
       "Сводка: Время начала не может быть раньше 01.01.2001 00:00 UTC.", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    SummaryPeriodDialog dialog;
    // Starts false, so a refused case fails if the check inside the dialog was never reached.
    bool open_after_ok = false;
    WhenShown(&loop_, &dialog, [&] {
      QDialog* window = PeriodDialog();
      SetPeriod(window, c.step, c.start, c.end);
      Press(window, DialogHost::kOk);
      // Refused: the warning was shown and the dialog runs on.
      if (!boxes_.empty()) {
        // Read before Cancel is pressed, as Cancel ends the run. Without that press a refused
        // dialog would stay open and RunModal would not return.
        open_after_ok = dialog.running() && window->isVisible();
        Press(window, DialogHost::kCancel);
      }
    });
    const int32_t result = dialog.RunModal(nullptr);
    // Accepted cases end with 1 from OK; refused ones end with 2 from the Cancel pressed above.
    if (c.warning == nullptr) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(boxes_.empty());
      EXPECT_EQ(dialog.period().start, c.period.start);
      EXPECT_EQ(dialog.period().end, c.period.end);
      EXPECT_EQ(dialog.period().step, c.period.step);
    } else {
      EXPECT_TRUE(open_after_ok);
      EXPECT_EQ(result, 2);
      // Exactly one warning: neither the refusal nor the later Cancel may add another.
      EXPECT_EQ(boxes_, std::vector<std::string>{c.warning});
    }
  }
}

// Follows the command from the view through the dialog and back into the view's rows.
TEST_F(SmallViewsUiTest, SummaryOptionsRunTheDialog) {
  test_support::LocalZone zone;
  model::TestConfigStore store;
  // The record goes into the store's table first, so that the view is given an object the store
  // knows.
  auto tit = model::MakeRecord<model::TitRecord>(3);
  tit.tag.name.Set("Давление");
  store.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
  auto view = Make<views::SummaryView>("", &store);
  view->AddObject({model::TABLE_TIT, 3}, 0);

  // Posted ahead of OnCommand, which does not return until the dialog has closed.
  WhenDialogShown([&](QDialog* dialog) {
    SetPeriod(dialog, 2, Fields(2026, 3, 1, 10, 0), Fields(2026, 3, 1, 12, 0));
    Press(dialog, DialogHost::kOk);
  });
  view->OnCommand(app::kOptionsCommand);
  // Two hours in steps of 30 minutes give the rows 10:00, 10:30, 11:00 and 11:30. The end, 12:00,
  // has no row of its own.
  EXPECT_EQ(view->row_count(), 4);
  // Row numbers start at 0, so row 1 is the second step.
  EXPECT_EQ(view->GetCellText(1, 0), "10:30:00");

  // Cancelled, the period stays.
  WhenDialogShown([&](QDialog* dialog) { Press(dialog, DialogHost::kCancel); });
  view->OnCommand(app::kOptionsCommand);
  EXPECT_EQ(view->row_count(), 4);
  view.reset();
}

// Adds a real window to show the documentation view in, and a catcher that keeps web addresses
// from reaching the desktop's browser.
class DocumentationUiTest : public SmallViewsUiTest {
 protected:
  // Shows the view in a window, as a page would.
  DocumentBrowserElement* Show(views::DocumentationView* view) {
    window_.Create(nullptr);
    // The window uses the view's element without owning the view. A test's view is a local and
    // dies before window_, so the tests take the element out with RemoveChild at their end.
    window_.SetContent(view->content_element());
    window_.Show(Size{640, 420}, "Документация");
    // Relies on the installed browser part having supplied the element, since the cast is not
    // checked.
    return static_cast<DocumentBrowserElement*>(view->content_element());
  }
  void TearDown() override {
    // URL handlers belong to the whole process and would otherwise outlast the catcher's test.
    // Clearing them in a test that set none does no harm.
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  void CatchUrls() {
    for (const char* scheme : {"http", "https"})
      QDesktopServices::setUrlHandler(scheme, &catcher_, "Open");
  }

  ElementWindow window_;
  UrlCatcher catcher_;
};

TEST_F(DocumentationUiTest, AnEmptyPathShowsTheManualBesideTheProgram) {
  views::DocumentationView::SetManualFolderForTesting(CLIENT_FOLDER);
  auto view = Make<views::DocumentationView>();
  DocumentBrowserElement* browser = Show(view.get());
  EXPECT_EQ(browser->shown_address(), std::string("file://") + CLIENT_FOLDER + "/manual.txt");
  // A document is shown in a text browser, while a web address gets a label; the cast tells which
  // of the two was made.
  auto* text = qobject_cast<QTextBrowser*>(browser->QueryControl());
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->toPlainText().startsWith(QString::fromUtf8("РУКОВОДСТВО ОПЕРАТОРА АРМ\n\n1. Назначение")))
      << text->toPlainText().left(80).toStdString();
  EXPECT_TRUE(LogLines().empty());
  // Detaches the element before the local view that owns it is destroyed.
  window_.root()->RemoveChild(view->content_element());
}

// The manual the build puts beside the program is found from the data
// folder, as the schemes are: a data folder with a manual of its own shows
// that one, one without shows the manual beside the program.
TEST_F(DocumentationUiTest, TheManualIsFoundFromTheDataFolder) {
  const std::string installed = std::string(CLIENT_FOLDER) + "/manual.txt";
  std::ifstream source(installed, std::ios::binary);
  // Stops here when the build has not put the manual in place, instead of failing later on its
  // contents.
  ASSERT_TRUE(source) << installed;
  const std::string manual((std::istreambuf_iterator<char>(source)), {});
  // What an operator looks up there.
  for (const char* topic : {"Вход в систему", "Листы и окна", "Квитирование", "F6"}) {
    EXPECT_NE(manual.find(topic), std::string::npos) << topic;
  }
  test_support::ScopedTempDir data("manual-data");
  views::DocumentationView::SetManualFolderForTesting("");
  // The environment is shared by the whole process, so the variable is removed again at the end of
  // the test.
  setenv("SCADA_DATA_DIR", data.path().c_str(), 1);
  struct Case {
    bool in_data_folder;
    std::string folder;  // where the manual shown is
  };
  const std::string program_folder =
      base::ParentDirectory(base::GetModuleFilePath());
  // The order counts: the second case writes a manual into the data folder and it stays there, so
  // the case without one has to come first.
  const Case kCases[] = {{false, program_folder}, {true, data.path()}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in_data_folder);
    if (c.in_data_folder) std::ofstream(data.path() + "/manual.txt") << manual;
    // Made after the file is written, and anew for each case, so that the folder is looked up
    // again.
    auto view = Make<views::DocumentationView>();
    EXPECT_EQ(view->BrowserAddress(),
              views::DocumentationView::LocalManualAddress(c.folder));
    if (c.in_data_folder) {
      DocumentBrowserElement* browser = Show(view.get());
      auto* text = qobject_cast<QTextBrowser*>(browser->QueryControl());
      ASSERT_NE(text, nullptr);
      // Compares the first 60 bytes of UTF-8, not letters. Both sides are cut at the same byte, so
      // a letter split by the cut still compares equal.
      EXPECT_EQ(text->toPlainText().toStdString().substr(0, 60), manual.substr(0, 60));
      window_.root()->RemoveChild(view->content_element());
    }
  }
  unsetenv("SCADA_DATA_DIR");
}

// http and https become a link that opens on request; other schemes give an empty view and a log
// line.
TEST_F(DocumentationUiTest, WebAddressesBecomeALinkAndOthersAreRefused) {
  CatchUrls();
  struct Case {
    const char* path;
    bool link;
  };
  const Case kCases[] = {
      {"https://docs.example.org/manual?a=1&b=<2>", true},
      {"http://docs.example.org/", true},
      {"javascript:alert(1)", false},
      {"smb://server/share/manual.txt", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    LogLines().clear();
    // The catcher is shared by all cases, so addresses from the one before must not be counted.
    catcher_.opened.clear();
    auto view = Make<views::DocumentationView>(c.path);
    DocumentBrowserElement* browser = Show(view.get());
    if (c.link) {
      // For a web address the control is a label, so the page itself is not loaded into the view.
      auto* label = qobject_cast<QLabel*>(browser->QueryControl());
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(browser->shown_address(), c.path);
      // The address stays text: its '<' cannot make markup.
      EXPECT_TRUE(label->text().contains(QString::fromUtf8(c.path).toHtmlEscaped()));
      EXPECT_TRUE(catcher_.opened.empty());  // nothing opens by itself
      // The signal carries an empty address, so what the desktop receives must come from the
      // element's own copy and not from the label.
      emit label->linkActivated(QString());
      // The expected address passes through QUrl as well, because the catcher records QUrl's
      // spelling of it.
      EXPECT_EQ(catcher_.opened, std::vector<std::string>{QUrl(c.path).toString().toStdString()});
      EXPECT_TRUE(LogLines().empty());
    } else {
      // A refused address leaves no control at all, and the log line must name it so that the
      // cause can be found.
      EXPECT_EQ(browser->QueryControl(), nullptr);
      EXPECT_EQ(browser->shown_address(), "");
      ASSERT_EQ(LogLines().size(), 1u);
      EXPECT_NE(LogLines()[0].find(c.path), std::string::npos) << LogLines()[0];
    }
    window_.root()->RemoveChild(view->content_element());
  }
}

// Follows links from one page, with documents that must be shown, passed to the desktop or
// refused.
TEST_F(DocumentationUiTest, FilesAndLinksInsideThem) {
  CatchUrls();
  test_support::ScopedTempDir folder("documentation_ui");
  const std::string page = folder.path() + "/index.html";
  std::ofstream(page) << "<h1>Справка</h1><a href=\"part2.txt\">дальше</a>";
  // Plain text stays text, line breaks and angle brackets alike.
  std::ofstream(folder.path() + "/part2.txt") << "Часть 2\n<b>не разметка</b>";
  // Neither waits for a writer nor is read whole.
  ASSERT_EQ(mkfifo((folder.path() + "/fifo.txt").c_str(), 0600), 0);
  std::ofstream(folder.path() + "/big.txt") << "x";
  // Extends the one-byte file to 300 * 1048576 = 314572800 bytes without the test writing them.
  std::filesystem::resize_file(folder.path() + "/big.txt", 300u << 20);

  auto view = Make<views::DocumentationView>("file://" + page);
  DocumentBrowserElement* browser = Show(view.get());
  auto* text = qobject_cast<QTextBrowser*>(browser->QueryControl());
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->toPlainText().startsWith(QString::fromUtf8("Справка")));

  struct Case {
    const char* link;
    const char* shows;    // the text after following it
    const char* opened;   // what the desktop was asked to open, or null
    bool logged;
  };
  // The cases run in order on one browser, so each starts from what the last one left. After
  // part2.txt the next two links change nothing on the page, hence "Часть 2" again. From
  // missing.txt on, a refusal replaces the text with its message. The relative names after it must
  // still resolve against the same folder.
  const Case kCases[] = {
      {"part2.txt", "Часть 2\n<b>не разметка</b>", nullptr, false},
      {"https://docs.example.org/", "Часть 2", "https://docs.example.org/", false},
      {"javascript:alert(1)", "Часть 2", nullptr, true},
      {"missing.txt", "Документ не найден: ", nullptr, true},
      {"file:///dev/zero", "Это не файл: /dev/zero", nullptr, true},
      {"fifo.txt", "Это не файл: ", nullptr, true},
      {"big.txt", "Документ слишком велик: ", nullptr, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.link);
    LogLines().clear();
    catcher_.opened.clear();
    // Emitting the signal stands in for a click, so a link can be followed without being on the
    // page shown.
    emit text->anchorClicked(QUrl(QString::fromUtf8(c.link)));
    // Only the beginning is compared, because several of the messages go on with a path in the
    // temporary folder.
    EXPECT_TRUE(text->toPlainText().startsWith(QString::fromUtf8(c.shows)))
        << text->toPlainText().toStdString();
    EXPECT_EQ(catcher_.opened.size(), c.opened != nullptr ? 1u : 0u);
    if (c.opened != nullptr && !catcher_.opened.empty()) {
      EXPECT_EQ(catcher_.opened[0], c.opened);
    }
    // Exactly one line for a refusal and none for a link that was followed or handed on.
    EXPECT_EQ(LogLines().size(), c.logged ? 1u : 0u);
  }

  // A page whose picture is a FIFO shows without it, and says why.
  std::ofstream(folder.path() + "/pictured.html") << "<p>С картинкой</p><img src=\"fifo.png\">";
  // The picture is a FIFO too, so reading it without a check could block the layout.
  ASSERT_EQ(mkfifo((folder.path() + "/fifo.png").c_str(), 0600), 0);
  // Clears the line left by the last refused link, so what follows belongs to this page.
  LogLines().clear();
  emit text->anchorClicked(QUrl("pictured.html"));
  text->document()->size();  // lays the page out, picture and all
  EXPECT_TRUE(text->toPlainText().startsWith(QString::fromUtf8("С картинкой")))
      << text->toPlainText().toStdString();
  bool picture_refused = false;
  // One matching line is enough, whatever else was logged on the way.
  for (const std::string& line : LogLines())
    picture_refused |= line.find("fifo.png is not a regular file") != std::string::npos;
  EXPECT_TRUE(picture_refused);
  window_.root()->RemoveChild(view->content_element());
}

// Pictures of the three views as an operator sees them, in the build tree.
TEST_F(SmallViewsUiTest, Pictures) {
  test_support::LocalZone zone;
  model::TestConfigStore store;
  const char* kNames[] = {"Давление масла", "Температура обмотки", "Ток фазы А"};
  for (int32_t id = 1; id <= 3; ++id) {
    auto tit = model::MakeRecord<model::TitRecord>(id);
    // Ids start at 1 and the array at 0.
    tit.tag.name.Set(kNames[id - 1]);
    store.schema().GetTable(model::TABLE_TIT).InsertRow(&tit);
  }
  views::DocumentationView::SetManualFolderForTesting(CLIENT_FOLDER);

  auto status = Make<views::StatusView>("", &store);
  auto summary = Make<views::SummaryView>("", &store);
  // The table has no record 7, so the picture also covers an object the store does not know.
  for (int32_t id : {1, 2, 3, 7}) summary->AddObject({model::TABLE_TIT, id}, 0);
  // The same local hour as in the tests above, 10:00 to 11:00, in steps of 5 minutes.
  summary->SetPeriod({13234020, 13234080, 5});
  auto documentation = Make<views::DocumentationView>("", &store);
  struct Picture {
    app::ViewWindow* view;
    const char* file;
    Size size;
  };
  const Picture kPictures[] = {
      {status.get(), "status_view.png", {300, 400}},
      {summary.get(), "summary_view.png", {420, 300}},
      {documentation.get(), "documentation_view.png", {640, 420}},
  };
  for (const Picture& p : kPictures) {
    ElementWindow window;
    window.Create(nullptr);
    window.SetContent(p.view->content_element());
    window.Show(p.size, p.view->GetTitle());
    // Gives the loop a few turns before the picture is taken, so that work posted while showing
    // the window can finish.
    test_support::RunTurns(loop_, 5);
    const QImage image = window.widget()->grab().toImage();
    // Equal when one logical pixel is one device pixel; a scaled screen would give a larger image.
    EXPECT_EQ(image.width(), p.size.width);
    // PICTURE_FOLDER comes from the build and must exist, since save() creates no folders and
    // returns false on failure. The format follows from the .png ending.
    EXPECT_TRUE(image.save(QString::fromUtf8(PICTURE_FOLDER) + "/" + p.file));
    // The window ends with this turn of the loop while the view lives on, so its element has to be
    // taken out first.
    window.root()->RemoveChild(p.view->content_element());
  }
  summary.reset();
}

}  // namespace
}  // namespace ui

#include "small_views_test.moc"
