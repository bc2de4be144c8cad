#include "client/qt/views/tree_views.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstring>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/app/blink_timer.h"
#include "client/app/command_table.h"
#include "client/app/current_objects.h"
#include "client/app/edit_history.h"
#include "client/app/operator_prompts.h"
#include "client/app/natural_compare.h"
#include "client/app/profile_store.h"
#include "client/app/view_window.h"
#include "client/app/window_type.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/link/client_connection.h"
#include "client/link/link_test_support.h"
#include "client/ui/ui_resources.h"
#include "client/views/objects/object_command_set.h"
#include "client/views/tree/value_specs.h"
#include "client/views/tree/tree_test_support.h"
#include "common/base/exit_callback.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"
#include "testing/run_until.h"

namespace client {
namespace {

// A view whose objects the checks and drops change.
class ObjectsTarget : public app::ViewWindow {
 public:
  ObjectsTarget() : ViewWindow(app::ViewContext()) {
    SetContentElement(std::make_unique<ui::Element>());
  }
  void AddObject(model::RowRef object, uint32_t flags) override {
    calls.push_back("add " + std::to_string(object.kind) + "." + std::to_string(object.id) +
                    " " + std::to_string(flags));
  }
  void RemoveObject(model::RowRef object) override {
    calls.push_back("remove " + std::to_string(object.kind) + "." + std::to_string(object.id));
  }
  std::set<model::RowRef> GetObjects() override { return objects; }
  std::vector<std::string> calls;
  std::set<model::RowRef> objects;
};

class ObjectsViewTest : public testing::Test {
 protected:
  ObjectsViewTest() : metrix_({"TS.1", "TIT.1", "TIT.2", "TIT.3"}) {
    view_ = std::make_unique<ObjectsView>(Context(), &store_.store);
    view_->Attach(nullptr, app::WindowDescriptor(app::FindWindowType(ObjectsView::kTypeId)));
    window_.Create(nullptr);
    window_.SetContent(view_->content_element());
    window_.Show(ui::Size{300, 300}, view_->GetTitle());
  }
  ~ObjectsViewTest() override {
    current_.SetCurrentObjectsView(nullptr);
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ui::TreeItem ItemOf(model::TableKind kind, int32_t id) {
    return views::ItemOf(view_->model()->FindNode(store_.Node(kind, id)));
  }
  // Every group the view shows, expanded.
  void ExpandAll() {
    ui::TreeElement* tree = view_->tree();
    tree->ExpandItem(tree->model()->GetRoot());
    tree->ExpandItem(ItemOf(model::TABLE_GROUP, 1));
    tree->ExpandItem(ItemOf(model::TABLE_GROUP, 2));
  }
  void Emit(const char* name, double value, uint32_t qualifier = 0) {
    model::TVQ tvq;
    tvq.value = value;
    tvq.qualifier = qualifier;
    tvq.time = 1;
    metrix_.Get(name)->Emit(tvq);
  }
  // The pixels of an item's row.
  QImage RowImage(ui::TreeItem item) {
    QTreeWidget* widget = view_->tree()->tree_widget();
    const QRect r = widget->visualItemRect(view_->tree()->FindTreeItem(item));
    return widget->viewport()->grab(r).toImage();
  }

  // The views' current objects are the test's.
  app::ViewContext Context() {
    app::ViewContext context;
    context.edit_history = &history_;
    context.current_objects = &current_;
    context.profile = &profile_;
    context.blink = &blink_;
    context.config_store = &store_.store;
    context.metrix_data = &metrix_;
    return context;
  }

  ui::HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 20000};
  // What the views blink with.
  app::BlinkTimer blink_;
  base::ExitCallbackStack exit_callbacks_;
  views::test::TreeStore store_;
  app::EditHistory history_{&store_.store};
  app::ProfileStore profile_;
  model::TestMetrixData metrix_;
  app::CurrentObjects current_;
  ui::ElementWindow window_;
  std::unique_ptr<ObjectsView> view_;
};

TEST_F(ObjectsViewTest, MarksFollowTheCurrentViewAndACheckClickChangesIt) {
  app::ObjectsListener* listener = current_.GetObjectsListener();
  ASSERT_EQ(listener, dynamic_cast<app::ObjectsListener*>(view_->model()));
  ExpandAll();
  // A value table of TS.1 and TIT.2 activated.
  listener->ObjectsReplaced({{model::TABLE_TS, 1}, {model::TABLE_TIT, 2}});
  QTreeWidget* widget = view_->tree()->tree_widget();
  std::set<std::string> checked;
  for (QTreeWidgetItemIterator it(widget); *it; ++it)
    if ((*it)->checkState(0) == Qt::Checked) checked.insert((*it)->text(0).toStdString());
  EXPECT_EQ(checked, (std::set<std::string>{"Выключатель", "Напряжение"}));

  // Clicks with no current objects view do nothing; with one, an unmarked
  // object is appended and a marked one removed.
  view_->OnCheckClicked(view_->tree(), ItemOf(model::TABLE_TIT, 1), false);
  ObjectsTarget target;
  current_.SetCurrentObjectsView(&target);
  view_->OnCheckClicked(view_->tree(), ItemOf(model::TABLE_TIT, 1), false);
  view_->OnCheckClicked(view_->tree(), ItemOf(model::TABLE_TS, 1), true);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"add 2.1 1", "remove 1.1"}));

  // An objects view opened while a view is current starts with its marks.
  target.objects = {{model::TABLE_TIT, 3}};
  ObjectsView later(Context(), &store_.store);
  const views::ObjectNode* frequency =
      later.model()->FindNode(store_.Node(model::TABLE_TIT, 3));
  ASSERT_NE(frequency, nullptr);
  EXPECT_TRUE(frequency->IsChecked());
}

TEST_F(ObjectsViewTest, ValuesOfVisibleSignalsAreRightAlignedDimWhenBadAndBlinkYellow) {
  ExpandAll();
  // The blink pass walks the rows on the screen, from the top one.
  ui::TreeElement* tree = view_->tree();
  ASSERT_EQ(tree->GetFirstVisibleItem(), tree->model()->GetRoot());
  EXPECT_TRUE(tree->IsItemInView(ItemOf(model::TABLE_TIT, 1)));
  EXPECT_EQ(view_->value_links().size(), 4u);
  Emit("TIT.1", 12.5);
  Emit("TIT.2", 7, model::QUALITY_OFFLINE);
  EXPECT_EQ(view_->ValueText(ItemOf(model::TABLE_TIT, 1)), "12.5");
  EXPECT_EQ(view_->ValueText(ItemOf(model::TABLE_GROUP, 1)), "");

  // The good value is dark at the right end of its row; the bad one is
  // drawn in the dim colour only.
  const auto darkest_x = [](const QImage& image, int* darkest) {
    int x_of = -1;
    *darkest = 255 * 3;
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        const int sum = c.red() + c.green() + c.blue();
        if (sum < *darkest) {
          *darkest = sum;
          x_of = x;
        }
      }
    return x_of;
  };
  const QImage good = RowImage(ItemOf(model::TABLE_TIT, 1));
  int good_dark = 0;
  const int good_x = darkest_x(good.copy(good.width() / 2, 0, good.width() / 2, good.height()),
                               &good_dark);
  EXPECT_LT(good_dark, 200);
  EXPECT_GE(good_x, 0);
  const QImage bad = RowImage(ItemOf(model::TABLE_TIT, 2));
  int bad_dark = 0;
  darkest_x(bad.copy(bad.width() * 3 / 4, 0, bad.width() / 4, bad.height()), &bad_dark);
  EXPECT_GT(bad_dark, 3 * 150);  // light grey at its darkest

  // Unacknowledged events: the value's background turns yellow in the on
  // phase of the blink.
  metrix_.Get("TIT.1")->set_event_flag(true);
  const auto yellow = [&] {
    const QImage row = RowImage(ItemOf(model::TABLE_TIT, 1));
    for (int x = row.width() / 2; x < row.width(); ++x) {
      const QColor c = row.pixelColor(x, row.height() / 2);
      if (c.red() > 200 && c.green() > 200 && c.blue() < 80) return true;
    }
    return false;
  };
  // Both phases come, each in its own colour.
  EXPECT_TRUE(test_support::RunUntil(loop_, [&] { return blink_.phase() && yellow(); }));
  EXPECT_TRUE(test_support::RunUntil(loop_, [&] { return !blink_.phase() && !yellow(); }));
}

// The blinking background lies exactly under the value's text: from its
// first glyph to its last, 5 pixels before the row's right edge.
TEST_F(ObjectsViewTest, TheBlinkBackgroundCoversExactlyTheValue) {
  ExpandAll();
  metrix_.Get("TIT.1")->set_event_flag(true);
  const ui::FontRef& font = ui::UiResources::Get().GetFont(0);
  const auto is_yellow = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 80; };
  const auto is_ink = [](QColor c) { return c.red() + c.green() + c.blue() < 3 * 110; };
  for (double value : {5.0, 12.5, -0.25, 123456.75}) {
    Emit("TIT.1", value);
    const std::string text = view_->ValueText(ItemOf(model::TABLE_TIT, 1));
    SCOPED_TRACE(text);
    ASSERT_FALSE(text.empty());
    QImage row;
    ASSERT_TRUE(test_support::RunUntil(loop_, [&] {
      if (!blink_.phase()) return false;
      row = RowImage(ItemOf(model::TABLE_TIT, 1));
      for (int x = row.width() / 2; x < row.width(); ++x)
        if (is_yellow(row.pixelColor(x, 0))) return true;
      return false;
    }));
    row.save(QString::fromStdString(testing::TempDir() + "objects_blink_" + text + ".png"));
    // The yellow columns: yellow from the row's top line to its bottom one
    // (the text stays clear of both).
    int left = -1, right = -1;
    for (int x = 0; x < row.width(); ++x) {
      if (!is_yellow(row.pixelColor(x, 0)) || !is_yellow(row.pixelColor(x, row.height() - 1)))
        continue;
      if (left < 0) left = x;
      EXPECT_EQ(right < 0 || right == x, true) << "a gap in the yellow at " << x;
      right = x + 1;
    }
    const int end = row.width() - 5;
    EXPECT_EQ(right, end);
    EXPECT_EQ(right - left, ui::MeasureText(text, font).width);
    // The value's ink: inside the yellow, its first and last glyphs at its
    // edges; none in the margin or just before it.
    int first_ink = -1, last_ink = -1;
    for (int x = left - 6; x < row.width(); ++x)
      for (int y = 0; y < row.height(); ++y)
        if (is_ink(row.pixelColor(x, y))) {
          if (first_ink < 0) first_ink = x;
          last_ink = x;
        }
    EXPECT_GE(first_ink, left);
    EXPECT_LE(first_ink, left + 2);
    EXPECT_LT(last_ink, right);
    EXPECT_GE(last_ink, right - 3);
  }
}

// The name ends before its value at any width: a row too narrow for both
// elides the name, never draws the value over it.
TEST_F(ObjectsViewTest, ANameKeepsClearOfItsValue) {
  ExpandAll();
  Emit("TIT.2", 123456.75);
  ASSERT_FALSE(view_->ValueText(ItemOf(model::TABLE_TIT, 2)).empty());
  // The blank columns between the value, the right-most dark run, and what
  // stands left of it; -1 when nothing stands left of the value.
  const auto gap_before_value = [](const QImage& row) {
    std::vector<bool> dark(static_cast<size_t>(row.width()));
    for (int x = 0; x < row.width(); ++x)
      for (int y = 0; y < row.height(); ++y) {
        const QColor c = row.pixelColor(x, y);
        if (c.red() + c.green() + c.blue() < 3 * 110) dark[static_cast<size_t>(x)] = true;
      }
    int x = row.width() - 1;
    while (x >= 0 && !dark[static_cast<size_t>(x)]) --x;
    // The value: dark runs with the narrow gaps between its glyphs.
    for (int blank = 0; x >= 0 && blank < 5; --x)
      blank = dark[static_cast<size_t>(x)] ? 0 : blank + 1;
    int gap = 5;
    for (; x >= 0 && !dark[static_cast<size_t>(x)]; --x) ++gap;
    return x >= 0 ? gap : -1;
  };
  for (int width : {300, 240, 215}) {
    SCOPED_TRACE(width);
    window_.widget()->resize(width, 300);
    QTest::qWait(0);
    QApplication::processEvents();
    const QImage row = RowImage(ItemOf(model::TABLE_TIT, 2));
    EXPECT_GE(gap_before_value(row), 6);
    row.save(QString::fromStdString(testing::TempDir() + "objects_row_" + std::to_string(width) + ".png"));
  }
}

TEST_F(ObjectsViewTest, CollapsingDropsTheLinksBelowAndARemovedGroupTakesItsSubtrees) {
  ExpandAll();
  ASSERT_EQ(view_->value_links().size(), 4u);
  view_->tree()->tree_widget()->collapseItem(view_->tree()->FindTreeItem(ItemOf(model::TABLE_GROUP, 1)));
  EXPECT_EQ(view_->value_links().size(), 1u);  // TIT.3 at the root stays
  view_->tree()->ExpandItem(ItemOf(model::TABLE_GROUP, 1));
  EXPECT_EQ(view_->value_links().size(), 4u);
  // The store deletes the group with live links below it.
  store_.store.ApplyRowDelete(model::TABLE_GROUP, 1);
  EXPECT_EQ(view_->value_links().size(), 1u);
}

TEST_F(ObjectsViewTest, ARenameIsRecordedAsAnEditOfTheNameWhenItFits) {
  ExpandAll();
  QTreeWidget* widget = view_->tree()->tree_widget();
  const ui::TreeItem breaker = ItemOf(model::TABLE_TS, 1);
  view_->tree()->SelectItem(breaker);
  // Without the right to configure neither is offered; the root never.
  EXPECT_EQ(view_->FindCommandTarget(app::kRenameCommand), nullptr);
  EXPECT_EQ(view_->FindCommandTarget(app::kDeleteCommand), nullptr);

  app::EditHistory& history = history_;
  const auto rename = [&](const QString& text) {
    view_->OnCommand(app::kRenameCommand);
    auto* editor = widget->findChild<QLineEdit*>();
    if (editor == nullptr) return false;
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the view commits by a queued call
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor
    return true;
  };
  // A name longer than the field holds is refused.
  const int32_t field = model::GetNameField(*model::FindRecordType(model::TABLE_TS)).size;
  ASSERT_TRUE(rename(QString(field, QChar(0x0416))));
  EXPECT_FALSE(history.busy());
  ASSERT_TRUE(rename("QF1"));
  EXPECT_TRUE(history.busy());
  // The label waits for the store to report the row back.
  EXPECT_EQ(view_->tree()->FindTreeItem(breaker)->text(0).toStdString(), "Выключатель");

  // F2 on the selected object edits its name as well; on the root nothing.
  widget->setFocus();
  QTest::keyClick(widget, Qt::Key_F2);
  EXPECT_NE(widget->findChild<QLineEdit*>(), nullptr);
  QTest::keyClick(widget->findChild<QLineEdit*>(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(widget->findChild<QLineEdit*>(), nullptr);
  view_->tree()->SelectItem(view_->tree()->model()->GetRoot());
  QTest::keyClick(widget, Qt::Key_F2);
  EXPECT_EQ(widget->findChild<QLineEdit*>(), nullptr);
}

// Seeded runs of inserts, renames, moves and deletions in the store, with a
// current object chosen now and then and groups collapsed and expanded: the
// current object stays the same object (the control shows it where it went,
// and no other one is heard of as current) unless it was deleted, and every
// group the control shows lists its children in the model's order, which is
// the natural order of their names.
TEST_F(ObjectsViewTest, TheCurrentObjectFollowsItsObjectThroughEveryChange) {
  ui::TreeElement* tree = view_->tree();
  QTreeWidget* widget = tree->tree_widget();
  std::vector<model::RowRef> heard;
  QObject::connect(widget, &QTreeWidget::currentItemChanged, widget, [&](QTreeWidgetItem* item) {
    const auto* node = item != nullptr
                           ? dynamic_cast<views::ObjectNode*>(views::NodeOf(reinterpret_cast<ui::TreeItem>(
                                 item->data(0, Qt::UserRole).value<quintptr>())))
                           : nullptr;
    heard.push_back(node != nullptr ? node->object()->ref() : model::RowRef{});
  });
  const auto current = [&] { return view_->GetCurrentNode()->ref(); };
  // Each group the control shows against the model.
  const auto check_order = [&] {
    for (QTreeWidgetItemIterator it(widget); *it; ++it) {
      const ui::TreeItem item =
          reinterpret_cast<ui::TreeItem>((*it)->data(0, Qt::UserRole).value<quintptr>());
      const views::ViewNode* node = views::NodeOf(item);
      if (tree->FindTreeItem(item) != *it) ADD_FAILURE() << "unmapped " << (*it)->text(0).toStdString();
      if ((*it)->childCount() == 0) continue;
      std::vector<std::string> shown;
      for (int i = 0; i < (*it)->childCount(); ++i)
        shown.push_back((*it)->child(i)->text(0).toStdString());
      ASSERT_EQ(shown, views::test::Children(node)) << (*it)->text(0).toStdString();
      for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LE(app::CompareNatural(shown[i - 1], shown[i]), 0) << shown[i];
    }
  };
  std::vector<int32_t> tits{1, 2, 3};
  int32_t next_id = 100;
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto roll = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto name = [&] { return "Линия " + std::to_string(roll(30)); };
    const int32_t groups[] = {0, 1, 2, 3};
    ExpandAll();
    model::RowRef expected = current();
    for (int step = 0; step < 80; ++step) {
      heard.clear();
      bool deleted_current = false;
      const int32_t tit = tits[roll(tits.size())];
      switch (roll(8)) {
        case 0: {  // a new signal
          const int32_t id = next_id++;
          store_.AddTag<model::TitRecord>(id, groups[roll(4)], name().c_str());
          tits.push_back(id);
          break;
        }
        case 1:
        case 2:
          store_.Rename(model::TABLE_TIT, tit, name().c_str());
          break;
        case 3:  // a group renamed moves with everything below it
          store_.Rename(model::TABLE_GROUP, 2 + static_cast<int32_t>(roll(2)), name().c_str());
          break;
        case 4:
          store_.SetParent(model::TABLE_TIT, tit, groups[roll(4)]);
          break;
        case 5:
          if (tits.size() > 2) {
            deleted_current = expected == model::RowRef{model::TABLE_TIT, tit};
            store_.store.ApplyRowDelete(model::TABLE_TIT, tit);
            std::erase(tits, tit);
          }
          break;
        case 6: {  // a group collapsed or expanded
          QTreeWidgetItem* group = tree->FindTreeItem(ItemOf(model::TABLE_GROUP, groups[1 + roll(3)]));
          if (group != nullptr) group->setExpanded(!group->isExpanded());
          heard.clear();
          expected = current();
          break;
        }
        default: {  // the operator picks an object the control shows
          std::vector<QTreeWidgetItem*> shown;
          for (QTreeWidgetItemIterator it(widget); *it; ++it) shown.push_back(*it);
          widget->setCurrentItem(shown[roll(shown.size())]);
          heard.clear();
          expected = current();
          break;
        }
      }
      SCOPED_TRACE("step " + std::to_string(step));
      check_order();
      if (deleted_current) {
        EXPECT_NE(current(), expected);
        expected = current();
        continue;
      }
      ASSERT_EQ(current(), expected);
      for (const model::RowRef& object : heard) EXPECT_EQ(object, expected);
      if (!expected.is_null() && widget->currentItem() != nullptr) {
        EXPECT_TRUE(widget->currentItem()->isSelected());
      }
    }
  }
}

// The requests the history sends: each deletion and insertion taken down
// and answered at once.
class DeletionRecorder : public model::TestConfigStore {
 public:
  struct Insert {
    model::TableKind kind;
    int32_t parent;
  };
  int32_t InsertRows(model::SubscriptionTarget*, model::TableKind kind,
                     std::span<const base::FieldValue> values, InsertCallback callback) override {
    int32_t parent = 0;
    const int index = model::FindRecordType(kind)->FieldIndex(model::FIELD_PARENT);
    for (const base::FieldValue& value : values)
      if (index >= 0 && value.field_index == index && value.length == sizeof parent)
        std::memcpy(&parent, value.data, sizeof parent);
    inserted.push_back({kind, parent});
    callback(0, 0, 100000 + static_cast<int32_t>(inserted.size()));
    return 0;
  }
  int32_t DeleteRows(model::SubscriptionTarget*, model::TableKind kind, int32_t id, bool,
                     DeleteCallback callback) override {
    deleted.push_back({kind, id});
    callback(0, 0, {});
    return 0;
  }
  std::vector<model::RowRef> deleted;
  std::vector<Insert> inserted;
};

// Where the object commands open their windows: the descriptors, kept.
class RecordingSite : public app::ObjectWindowSite {
 public:
  app::ViewWindow* GetActiveView() override { return nullptr; }
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool) override {
    opened.push_back(descriptor);
    return nullptr;
  }
  std::vector<app::WindowDescriptor> opened;
};

// Seeded runs of the object commands against another workstation's
// changes, in the objects tree and the equipment tree: an object is chosen,
// and while the deletion's question or the menu that offers the command is
// up (a context menu, or a menu of the main window's bar, which holds the
// view as the frame does), the store renames, moves and deletes objects
// (the chosen one too, now and then) and makes new ones. The command then
// acts on the object chosen, under whatever name it has now, or, when it
// has gone, on nothing, and the operator is told so: the deletion removes
// the chosen object and what lies below it and nothing else; Параметры
// opens the chosen object's page, Уставки the set-point dialog of the
// chosen measurement, Ручной ввод and Управление their dialog for the
// chosen signal, Создать makes its object below the chosen one, Метрики
// opens the chosen device's table.
TEST_F(ObjectsViewTest, ACommandActsOnTheObjectChosenWhateverChangesMeanwhile) {
  view_.reset();
  test::FakeLinkServer server;  // the right to configure comes with the login
  ClientConnection connection;
  connection.Connect("127.0.0.1", server.port(), "root", "", false);
  ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return connection.IsConnected(); }, 10000));
  DeletionRecorder requests;
  app::EditHistory history(&requests);
  RecordingSite site;
  model::ConfigStore& store = store_.store;
  // What the dialogs and the metrics table were opened for.
  std::vector<model::RowRef> setpoints;
  std::vector<std::string> signal_dialogs;
  std::vector<model::RowRef> metrics;
  views::ObjectDialogs dialogs;
  dialogs.setpoint = [&](const model::TitRecord& row) {
    setpoints.push_back({model::TABLE_TIT, row.tag.id});
  };
  // Every signal the runs make has a live value.
  std::set<std::string> items = {"TS.1"};
  for (int32_t id = 1; id < 2000; ++id) items.insert("TIT." + std::to_string(id));
  model::TestMetrixData values(items);
  dialogs.manual_input = [&](const model::ItemLink& link, bool manual) {
    signal_dialogs.push_back(link.name() + (manual ? " manual" : " control"));
  };
  const views::ObjectCommandParts parts{
      .config_store = &store,
      .site = &site,
      .dialogs = dialogs,
      .metrics_table_opener =
          [&](app::ObjectWindowSite*, const model::ObjectTreeNode* node) {
            metrics.push_back(node != nullptr ? node->ref() : model::RowRef{});
          },
      .edit_history = &history,
      .user_rights = [](int32_t) { return true; },
      .metrix_data = &values};
  // The signals are controlled.
  const auto controlled = [&](model::RowRef tag) {
    model::FieldValueList control(*model::FindRecordType(tag.kind));
    control.SetText(model::FIELD_CONTROL_ITEM, "{IEC_DEV.1!5}");
    store.ApplyRowUpdate(tag.kind, tag.id, control.values());
  };
  for (const model::RowRef& tag : {model::RowRef{model::TABLE_TS, 1}, {model::TABLE_TIT, 1},
                                   {model::TABLE_TIT, 2}, {model::TABLE_TIT, 3}})
    controlled(tag);
  std::function<void()> meanwhile;  // the other workstation, while asked
  int32_t menu_command = 0;
  // Runs the chosen command as the shell's menus run it.
  const auto run = [&](app::ViewWindow* view) {
    app::CommandTarget* target = view->FindCommandTarget(menu_command);
    if (target != nullptr && target->IsCommandEnabled(menu_command)) target->OnCommand(menu_command);
  };
  app::ViewContext context = Context();
  context.edit_history = &history;
  context.connection = &connection;
  context.object_commands = [&parts](app::SelectionSource* owner) {
    return std::make_unique<views::ObjectCommandSet>(owner, &parts);
  };
  // The menu is up while the store changes.
  context.context_menu = [&](app::ViewWindow* view, int32_t, ui::Point, uint32_t) {
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    run(view);
  };
  struct Shown {
    std::unique_ptr<EquipmentTree> view;
    ui::ElementWindow window;
    // The kinds whose nodes are expanded before each step.
    std::vector<model::TableKind> parents;
  };
  Shown trees[2];
  trees[0].view = std::make_unique<ObjectsView>(context, &store);
  trees[0].parents = {model::TABLE_GROUP};
  trees[1].view = std::make_unique<EquipmentTree>(
      context, std::make_unique<views::SubsystemTreeModel>(&store, nullptr));
  trees[1].parents = {model::TABLE_SUBS, model::TABLE_IEC_LINK, model::TABLE_MODBUS_PORTS};
  for (Shown& tree : trees) {
    tree.view->Attach(nullptr, app::WindowDescriptor(app::FindWindowType(
                                   tree.view.get() == trees[0].view.get() ? ObjectsView::kTypeId
                                                                          : EquipmentTree::kTypeId)));
    tree.window.Create(nullptr);
    tree.window.SetContent(tree.view->content_element());
    tree.window.Show(ui::Size{300, 300}, tree.view->GetTitle());
  }
  std::vector<std::string> questions;
  ui::ScopedMessageBoxAnswerer answerer([&](const ui::MessageBoxRequest& request) {
    questions.push_back(request.text);
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    return ui::kAnswerOk;
  });
  std::vector<std::string> told;
  app::SetMessageShower([&](const std::string& text, const std::string& caption, app::MessageIcon) {
    told.push_back(caption + ": " + text);
  });

  const auto exists = [&](model::RowRef ref) {
    const model::ConfigTable* table = store.schema().FindTable(ref.kind);
    return table != nullptr && table->FindRow(ref.id) != nullptr;
  };
  const auto below = [&](model::RowRef ref, model::RowRef top) {
    for (const model::ObjectTreeNode* node = store.FindObjectNode(ref.kind, ref.id);
         node != nullptr; node = node->parent())
      if (node->ref() == top) return true;
    return false;
  };
  // The commands a step may choose, as far as the object offers them.
  std::vector<int32_t> commands = {app::kDeleteCommand,       app::kParametersCommand,
                                   app::kSetpointsCommand,    app::kManualInputCommand,
                                   app::kControlCommand,      app::kMetricsCommand,
                                   app::kIec101LinkCommand,   app::kIec104LinkCommand};
  for (const app::CommandEntry* entry : app::CommandTable::Instance().Entries())
    if (entry->id >= app::kFirstCreateCommand && entry->id <= app::kLastCreateCommand)
      commands.push_back(entry->id);
  const auto creates = [](int32_t command) {
    return command == app::kIec101LinkCommand || command == app::kIec104LinkCommand ||
           (command >= app::kFirstCreateCommand && command <= app::kLastCreateCommand);
  };
  int32_t next_id = 100;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The guard stops a seed that hangs; the seeds together take longer
    // than its limit on a busy machine.
    guard_.Start(20000);
    std::mt19937 random(seed);
    auto roll = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // The objects there are now, by kind.
    const auto objects = [&](model::TableKind kind) {
      std::vector<int32_t> ids;
      store.schema().GetTable(kind).ForEachRow([&](int32_t id, const void*) { ids.push_back(id); });
      return ids;
    };
    // Deletes an object and what lies below it, deepest first, as the
    // server's row deletions arrive.
    std::function<void(model::RowRef)> remove = [&](model::RowRef ref) {
      const model::ObjectTreeNode* node = store.FindObjectNode(ref.kind, ref.id);
      std::vector<model::RowRef> children;
      for (const model::ObjectTreeNode* child = node ? node->first_child() : nullptr;
           child != nullptr; child = child->next_sibling())
        children.push_back(child->ref());
      for (const model::RowRef& child : children) remove(child);
      store.ApplyRowDelete(ref.kind, ref.id);
    };
    for (int step = 0; step < 12; ++step) {
      Shown& tree = trees[roll(2)];
      EquipmentTree* view = tree.view.get();
      ui::TreeElement* element = view->tree();
      element->ExpandItem(element->model()->GetRoot());
      for (model::TableKind kind : tree.parents) {
        for (int32_t id : objects(kind)) {
          model::ObjectTreeNode* node = view->model()->tree()->FindNode({kind, id});
          views::ObjectNode* node_shown = node != nullptr ? view->model()->FindNode(node) : nullptr;
          if (node_shown != nullptr) element->ExpandItem(views::ItemOf(node_shown));
        }
      }
      std::vector<QTreeWidgetItem*> shown;
      QTreeWidget* widget = element->tree_widget();
      for (QTreeWidgetItemIterator it(widget); *it; ++it)
        if ((*it)->parent() != nullptr) shown.push_back(*it);
      if (shown.empty()) continue;
      widget->setCurrentItem(shown[roll(shown.size())]);
      const model::RowRef chosen = view->CurrentObject();
      ASSERT_FALSE(chosen.is_null());
      // The live value names its row, as the server's do.
      if (model::TestItem* value = values.Get(store.FormatObjectPath(chosen.kind, chosen.id, false)))
        value->row = chosen;
      // One of the commands the object offers now; the creations count as
      // one.
      std::vector<int32_t> offered;
      std::vector<int32_t> creations;
      for (int32_t command : commands) {
        app::CommandTarget* target = view->FindCommandTarget(command);
        if (target == nullptr || !target->IsCommandEnabled(command)) continue;
        (creates(command) ? creations : offered).push_back(command);
      }
      if (!creations.empty()) offered.push_back(creations[roll(creations.size())]);
      ASSERT_FALSE(offered.empty());
      menu_command = offered[roll(offered.size())];
      const bool delete_chosen = roll(3) == 0;
      const int changes = 1 + static_cast<int>(roll(4));
      meanwhile = [&, chosen, delete_chosen, changes] {
        for (int i = 0; i < changes; ++i) {
          const std::vector<int32_t> groups = objects(model::TABLE_GROUP);
          const std::vector<int32_t> tits = objects(model::TABLE_TIT);
          switch (roll(4)) {
            case 0:
              if (!tits.empty())
                store_.Rename(model::TABLE_TIT, tits[roll(tits.size())],
                              ("Линия " + std::to_string(roll(30))).c_str());
              break;
            case 1:
              if (!tits.empty())
                store_.SetParent(model::TABLE_TIT, tits[roll(tits.size())],
                                 roll(2) == 0 ? 0 : groups[roll(groups.size())]);
              break;
            case 2:
              store_.Rename(model::TABLE_GROUP, groups[roll(groups.size())],
                            ("Группа " + std::to_string(roll(30))).c_str());
              break;
            default:
              if (tits.size() > 1) remove({model::TABLE_TIT, tits[roll(tits.size())]});
          }
        }
        if (delete_chosen) remove(chosen);
        // New objects, which may come to stand where a deleted one was.
        const std::vector<int32_t> groups = objects(model::TABLE_GROUP);
        store_.AddGroup(next_id, 0, ("Новая " + std::to_string(next_id)).c_str());
        store_.AddTag<model::TitRecord>(next_id, groups[roll(groups.size())],
                                        ("Ток " + std::to_string(next_id)).c_str());
        controlled({model::TABLE_TIT, next_id});
        if (exists({model::TABLE_IEC_LINK, 1})) store_.Add<model::IecDevRecord>(next_id, 1, "КП");
        ++next_id;
      };
      // 0 the keys (Ctrl+Delete; another command from the context menu), 1
      // the context menu, 2 the main window's menu.
      int path = static_cast<int>(roll(3));
      if (path == 0 && menu_command != app::kDeleteCommand) path = 1;
      requests.deleted.clear();
      requests.inserted.clear();
      site.opened.clear();
      setpoints.clear();
      signal_dialogs.clear();
      metrics.clear();
      told.clear();
      questions.clear();
      SCOPED_TRACE("step " + std::to_string(step) + " path " + std::to_string(path) +
                   " command " + std::to_string(menu_command) + " chosen " +
                   std::to_string(chosen.kind) + "." + std::to_string(chosen.id));
      // The signal's path while it is there to name.
      const std::string item = store.FormatObjectPath(chosen.kind, chosen.id, false);
      if (path == 0) {  // Ctrl+Delete: the question is up while the store changes
        ASSERT_EQ(view->FindCommandTarget(app::kDeleteCommand), view);
        view->OnCommand(app::kDeleteCommand);
      } else if (path == 1) {
        view->ShowContextMenu(EquipmentTree::kContextMenu, ui::Point{10, 10}, 0);
      } else {  // the bar's menu holds the view from its opening
        const app::ViewWindow::MenuHold hold(view);
        if (meanwhile) std::exchange(meanwhile, nullptr)();
        run(view);
      }
      ASSERT_TRUE(test_support::RunUntil(loop_, [&] { return !history.busy(); }, 10000));
      const bool alive = exists(chosen);
      if (!alive) {
        // The operator hears that it has gone, and nothing is done.
        EXPECT_TRUE(requests.deleted.empty());
        EXPECT_TRUE(requests.inserted.empty());
        EXPECT_TRUE(site.opened.empty());
        EXPECT_TRUE(setpoints.empty());
        EXPECT_TRUE(signal_dialogs.empty());
        EXPECT_TRUE(metrics.empty());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].rfind(app::kObjectGoneCaption, 0), 0u) << told[0];
        if (delete_chosen) continue;
      }
      ASSERT_TRUE(alive);
      EXPECT_TRUE(told.empty()) << told[0];
      switch (menu_command) {
        case app::kParametersCommand:
          ASSERT_EQ(site.opened.size(), 1u);
          EXPECT_EQ(site.opened[0].title_object, chosen);
          continue;
        case app::kSetpointsCommand:
          EXPECT_EQ(setpoints, std::vector<model::RowRef>{chosen});
          continue;
        case app::kManualInputCommand:
        case app::kControlCommand:
          EXPECT_EQ(signal_dialogs,
                    std::vector<std::string>{item + (menu_command == app::kManualInputCommand
                                                         ? " manual"
                                                         : " control")});
          continue;
        case app::kMetricsCommand:
          EXPECT_EQ(metrics, std::vector<model::RowRef>{chosen});
          continue;
        default:
          break;
      }
      if (creates(menu_command)) {
        ASSERT_EQ(requests.inserted.size(), 1u);
        EXPECT_EQ(requests.inserted[0].parent, chosen.id);
        EXPECT_TRUE(requests.deleted.empty());
        continue;
      }
      // The question named the chosen object as it is now.
      ASSERT_EQ(menu_command, app::kDeleteCommand);
      ASSERT_EQ(questions.size(), 1u);
      const std::string path_now = store.FindObjectNode(chosen.kind, chosen.id)->GetPath();
      if (path != 0) {
        EXPECT_NE(questions[0].find(path_now), std::string::npos) << questions[0];
      }
      ASSERT_FALSE(requests.deleted.empty());
      EXPECT_EQ(requests.deleted.back(), chosen);
      for (const model::RowRef& deleted : requests.deleted)
        EXPECT_TRUE(below(deleted, chosen)) << deleted.kind << "." << deleted.id;
    }
  }
  app::SetMessageShower(nullptr);
  for (Shown& tree : trees) tree.view.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ObjectsViewTest, AnObjectDraggedOutOfTheTreeIsAddedWhereItIsDropped) {
  ExpandAll();
  // A value table in a window of its own (the view goes first).
  ui::ElementWindow target;
  ObjectsTarget table;
  table.Attach(nullptr, app::WindowDescriptor(app::FindWindowType(270)));
  target.Create(nullptr);
  target.SetContent(table.content_element());
  target.Show(ui::Size{200, 100}, "table");
  table.content_element()->SetBounds(ui::Rect{0, 0, 200, 100});

  // The drag (offscreen it ends at once) carries the object's reference.
  const ui::TreeItem breaker = ItemOf(model::TABLE_TS, 1);
  view_->tree()->SelectItem(breaker);
  view_->OnBeginDrag(view_->tree(), breaker);
  QDrag* drag = window_.widget()->findChild<QDrag*>();
  ASSERT_NE(drag, nullptr);
  QMimeData* mime = drag->mimeData();
  ASSERT_NE(mime, nullptr);

  QDragEnterEvent enter(QPoint(50, 50), Qt::MoveAction | Qt::CopyAction, mime, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(target.widget(), &enter);
  QDropEvent drop(QPointF(50, 50), Qt::MoveAction | Qt::CopyAction, mime, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(target.widget(), &drop);
  EXPECT_EQ(table.calls, std::vector<std::string>{"add 1.1 1"});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace client
