// The value table in a shown window: what the operator sees (the hint line,
// state colours, a stale row dimmed, the blink), and the keyboard on Qt:
// typing a row, a refused text, Ctrl+Up/Down at the ends, Enter that
// acknowledges.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "client/app/blink_timer.h"
#include "client/app/named_color.h"
#include "client/app/save_file_prompt.h"
#include "client/app/window_type.h"
#include "client/qt/controls/cell_editor.h"
#include "client/qt/controls/install.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/ui/root_element.h"
#include "client/views/table/value_table.h"
#include "client/views/table/value_table_test_support.h"
#include "common/base/exit_callback.h"
#include "gtest/gtest.h"
#include "testing/local_zone.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"

namespace ui {
namespace {

using views::ValueTable;

// The same item that the row text "TS.1" names, so an event raised on it lands on that row.
constexpr model::RowRef kTs1{model::TABLE_TS, 1};
// 2026-01-01 12:00:00 UTC.
constexpr base::FileTime kNoon = 134116992000000000ULL + 12 * 3600 * base::kFileTimePerSecond;
// The header and rows 0 to 3 must fit inside this size: QImage::pixelColor outside the image gives
// an invalid colour whose red is 0, and the tests would count it as dark text.
constexpr int32_t kWidth = 820;
constexpr int32_t kHeight = 160;

// Destroys widgets released by deleteLater. With no event loop running, processEvents alone leaves
// DeferredDelete events queued, so they are sent explicitly first.
void LetDeferredGo() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

class ValueTableWindowTest : public testing::Test {
 protected:
  ValueTableWindowTest() {
    InstallQtControls();
    // Refusals are collected for the tests to compare. The callback captures the fixture, so the
    // destructor has to take it back.
    app::SetWarningBox([this](const std::string& text, const std::string&) {
      warnings_.push_back(text);
    });
    view_ = std::make_unique<ValueTable>(app::ViewContext{
        .blink = &blink_,
        .event_manager = configuration_.manager.get(),
        .config_store = &configuration_.store,
        .metrix_data = &configuration_.metrix});
    view_->Attach(nullptr, app::WindowDescriptor(app::FindWindowType(ValueTable::kWindowType)));
    // With no parent the host starts hidden and with zero size. Show does nothing without a host,
    // so Create comes first; the resize then lays out the tree through OnSize.
    window_.Create(nullptr);
    window_.SetContent(view_->content_element());
    window_.Show(Size{kWidth, kHeight}, view_->GetTitle());
  }
  ~ValueTableWindowTest() override {
    // The content leaves the root before its view goes, so the window, which is destroyed later,
    // keeps no pointer to it. Widgets that the view let go by deleteLater are flushed after that.
    window_.root()->RemoveChild(view_->content_element());
    view_.reset();
    LetDeferredGo();
    app::SetWarningBox(nullptr);
  }

  // Repaints the whole window into the back buffer, then grabs the widget. The grab includes child
  // widgets, which the back buffer lacks.
  QImage Picture() {
    window_.PaintBackBuffer(Rect{0, 0, kWidth, kHeight});
    return window_.widget()->grab().toImage();
  }
  // The rectangle of a cell in the window.
  Rect CellRect(int32_t row, int32_t column) {
    // Sums the widths of the columns to the left; row 0 starts right under the header. Scrolling
    // is not considered, so the result holds for an unscrolled grid. A row equal to table_size()
    // is the hint line.
    const auto& columns = view_->grid()->columns();
    int32_t x = 0;
    for (int32_t i = 0; i < column; ++i) x += columns[i].width;
    const int32_t row_height = view_->grid()->row_height();
    return Rect{x, view_->grid()->header_height() + row * row_height, columns[column].width,
                row_height};
  }
  // Pixels of the cell that pass the test.
  template <class Pred>
  static int Count(const QImage& image, const Rect& rect, Pred pred) {
    // The outermost pixels are skipped, so that lines drawn along the cell's edge do not count as
    // text or background.
    int n = 0;
    for (int32_t y = rect.y + 1; y < rect.bottom() - 1; ++y)
      for (int32_t x = rect.x + 1; x < rect.right() - 1; ++x) n += pred(image.pixelColor(x, y));
    return n;
  }
  // The slack applies to each channel separately: 0 asks for the exact colour, while 40 around a
  // channel of 100 admits 60 to 140, which lets in smoothed glyph edges.
  static bool Near(const QColor& pixel, Color color, int slack) {
    return std::abs(pixel.red() - static_cast<int>(ColorRed(color))) <= slack &&
           std::abs(pixel.green() - static_cast<int>(ColorGreen(color))) <= slack &&
           std::abs(pixel.blue() - static_cast<int>(ColorBlue(color))) <= slack;
  }
  // Null when no editor is open or it is of another kind; box() passes that null on, so tests
  // assert it before typing.
  CellEditorElement* editor() { return dynamic_cast<CellEditorElement*>(view_->grid()->editor()); }
  QLineEdit* box() { return editor() ? editor()->line_edit() : nullptr; }
  std::vector<std::string> Texts() {
    // A row without an object gives an empty string, which keeps positions equal to row numbers.
    // The hint line lies past table_size() and is not listed.
    std::vector<std::string> texts;
    for (int32_t i = 0; i < view_->table_size(); ++i)
      texts.push_back(view_->row_at(i) ? view_->row_at(i)->text() : "");
    return texts;
  }

  // Members go in reverse order: the view is given pointers to blink_ and configuration_, and
  // guard_ to loop_, so those are declared earlier.
  test_support::LocalZone zone_;
  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 20000};
  // What the view blinks with.
  app::BlinkTimer blink_;
  base::ExitCallbackStack exit_callbacks_;
  views::test::TableConfiguration configuration_;
  ElementWindow window_;
  std::unique_ptr<ValueTable> view_;
  std::vector<std::string> warnings_;
};

TEST_F(ValueTableWindowTest, TheHintStateColoursAndAStaleRowAsTheOperatorSeesThem) {
  // Before any row: the hint alone, dim and italic on light grey.
  QImage image = Picture();
  const Rect hint = CellRect(0, ValueTable::kNameColumn);
  EXPECT_GT(Count(image, hint, [](const QColor& p) { return Near(p, MakeColor(248, 248, 248), 0); }),
            hint.width * hint.height / 2);
  // The hint's glyphs must be there but dim: some red values between 151 and 234, and none below
  // 140.
  EXPECT_GT(Count(image, hint, [](const QColor& p) { return p.red() < 235 && p.red() > 150; }), 20);
  EXPECT_EQ(Count(image, hint, [](const QColor& p) { return p.red() < 140; }), 0);
  for (int32_t column = 1; column < ValueTable::kColumnCount; ++column) {
    EXPECT_EQ(Count(image, CellRect(0, column), [](const QColor& p) { return p != Qt::white; }), 0)
        << column;
  }

  // An index equal to the table size appends, and the size is read anew for each text, so these
  // become rows 0 to 3.
  for (const char* text : {"TS.1", "TS.2", "TIT.1*2", "TS.5"}) view_->CommitRow(view_->table_size(), text);
  configuration_.Item("TS.1")->Emit({1, 0, kNoon, 0});
  configuration_.Item("TS.2")->Emit({1, model::QUALITY_STALE, kNoon, 0});
  configuration_.Item("TIT.1")->Emit({21.5, 0, kNoon, 0});
  configuration_.Item("TS.5")->Emit({0, 0, kNoon, 0});
  image = Picture();
  // State 1 of TS.1 is expected in named colour 3, state 0 of TS.5 in green.
  const Color named3 = app::NamedColor::Get(3)->color;
  EXPECT_GT(Count(image, CellRect(0, 1), [&](const QColor& p) { return Near(p, named3, 40); }), 10);
  EXPECT_GT(Count(image, CellRect(3, 1), [](const QColor& p) { return Near(p, kGreen, 40); }), 10);
  // The stale row: every cell but the name light grey, the state colour too.
  for (int32_t column = 1; column < 4; ++column) {
    EXPECT_EQ(Count(image, CellRect(1, column), [](const QColor& p) { return p.red() < 150; }), 0)
        << column;
  }
  // An empty cell would also pass the loop above, so this proves that the stale state is still
  // drawn, only paler.
  EXPECT_GT(Count(image, CellRect(1, 1), [](const QColor& p) { return p.red() < 235; }), 10);
  EXPECT_GT(Count(image, CellRect(1, 0), [](const QColor& p) { return p.red() < 100; }), 20);
  // The formula's value, right aligned.
  const Rect value = CellRect(2, 1);
  // Only the right half is counted. TIT.1 at 21.5 makes the formula 43, a text too short to reach
  // there if it were left aligned.
  EXPECT_GT(Count(image, Rect{value.x + value.width / 2, value.y, value.width / 2, value.height},
                  [](const QColor& p) { return p.red() < 100; }),
            20);
  // QImage::save creates no directories, so the picture folder must already exist.
  EXPECT_TRUE(image.save(QString::fromUtf8(PICTURE_FOLDER) + "/value_table.png"));
}

TEST_F(ValueTableWindowTest, AnUnacknowledgedRowBlinksAndEnterAcknowledgesIt) {
  view_->CommitRow(0, "TS.1");
  view_->CommitRow(1, "TS.2");
  configuration_.Item("TS.1")->Emit({1, 0, kNoon, 0});
  configuration_.RaiseEvent(kTs1, 5, u"Выключатель 1 включен");
  // Takes a new picture at each call, so the count belongs to the current blink phase.
  auto yellow = [&] {
    return Count(Picture(), CellRect(0, 1), [](const QColor& p) { return Near(p, kYellow, 0); });
  };
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return blink_.phase(); }, 5000));
  EXPECT_GT(yellow(), 100);
  // Both phases are checked: a cell that simply stayed yellow would pass the first and fail here.
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !blink_.phase(); }, 5000));
  EXPECT_EQ(yellow(), 0);
  const QImage image = Picture();
  EXPECT_GT(Count(image, CellRect(0, ValueTable::kEventColumn),
                  [](const QColor& p) { return p.red() < 100; }),
            20);

  // Keys sent to the host widget go through the root element, so the grid needs the focus and the
  // row must be current.
  view_->grid()->SelectCell(0, 0, false);
  view_->grid()->SetFocus();
  QTest::keyClick(window_.widget(), Qt::Key_Return);
  ASSERT_TRUE(test_support::RunUntil(
      loop_, [&] { return !configuration_.feed->acknowledged.empty(); }, 5000));
  EXPECT_EQ(configuration_.feed->acknowledged, std::vector<int32_t>{5});
  EXPECT_FALSE(view_->grid()->IsEditing());
  // Enter sent the request to the feed; this reports the acknowledgement back, and then the row
  // must stop blinking.
  configuration_.Acknowledged(kTs1, 5);
  EXPECT_TRUE(view_->blinking().empty());
}

TEST_F(ValueTableWindowTest, TypedRowsRefusalsAndMovesFromTheKeyboard) {
  view_->grid()->SelectCell(0, 0, false);
  view_->grid()->SetFocus();
  // Typing on the hint line opens its editor with the key.
  QTest::keyClick(window_.widget(), Qt::Key_Equal, Qt::NoModifier);
  ASSERT_NE(box(), nullptr);
  // The open editor is a widget of its own, so the remaining keys go to it and not to the host.
  // The "=" that opened it must not be lost.
  QTest::keyClicks(box(), "TS.5");
  EXPECT_EQ(box()->text().toStdString(), "=TS.5");
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_FALSE(view_->grid()->IsEditing());
  // The editor closed inside its own key handler, so its widget may still await deletion.
  LetDeferredGo();
  EXPECT_EQ(Texts(), std::vector<std::string>{"TS.5"});

  // F2 on the row shows its text with "=".
  view_->grid()->SelectCell(0, 0, false);
  view_->grid()->SetFocus();
  QTest::keyClick(window_.widget(), Qt::Key_F2);
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->text().toStdString(), "=TS.5");
  // A bad text is refused: the warning, the editor stays, the row as it was.
  box()->setText(QStringLiteral("TIT.1*("));
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_TRUE(view_->grid()->IsEditing());
  // Comparing the whole list also shows that the accepted row before it raised no warning.
  EXPECT_EQ(warnings_, std::vector<std::string>{"Неверное выражение."});
  QTest::keyClick(box(), Qt::Key_Escape);
  LetDeferredGo();
  EXPECT_EQ(Texts(), std::vector<std::string>{"TS.5"});

  for (const char* text : {"TS.1", "TS.2"}) view_->CommitRow(view_->table_size(), text);
  struct Case {
    const char* name;
    int32_t current;
    Qt::Key key;
    std::vector<std::string> texts;
    int32_t then_current;
  };
  // The cases share one table and run in order. The first three change nothing; the last swaps
  // rows 0 and 1, so a case added after it starts from TS.1, TS.5, TS.2.
  const Case kCases[] = {
      {"first up", 0, Qt::Key_Up, {"TS.5", "TS.1", "TS.2"}, 0},
      {"last down", 2, Qt::Key_Down, {"TS.5", "TS.1", "TS.2"}, 2},
      {"hint line up", 3, Qt::Key_Up, {"TS.5", "TS.1", "TS.2"}, 3},
      {"first down", 0, Qt::Key_Down, {"TS.1", "TS.5", "TS.2"}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    view_->grid()->SelectCell(c.current, 0, false);
    view_->grid()->SetFocus();
    // Control is also pressed and released as a key of its own, as on a real keyboard, so the grid
    // sees those events around the arrow.
    QTest::keyPress(window_.widget(), Qt::Key_Control);
    QTest::keyClick(window_.widget(), c.key, Qt::ControlModifier);
    QTest::keyRelease(window_.widget(), Qt::Key_Control);
    EXPECT_EQ(Texts(), c.texts);
    // The current row follows the moved one: TS.5 goes from 0 to 1 and stays current.
    EXPECT_EQ(view_->grid()->GetCurrentRow(), c.then_current);
  }
}

}  // namespace
}  // namespace ui
