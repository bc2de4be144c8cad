// The controls demo: a toolbar over two docked panes, a tree of objects in
// the left one and a grid of 1000 rows with a selection in the right one.
//
// Known pixels (window coordinates): (1010, 14) the toolbar's button face
// right of its buttons; (330, 300) the light fill of the splitter between
// the panes; inside the grid's selection the cells are inverted with dark
// grey, except the current cell.
#include <memory>
#include <string>
#include <vector>

#include "client/controls/dock.h"
#include "client/controls/grid.h"
#include "client/controls/toolbar.h"
#include "client/qt/controls/install.h"
#include "client/qt/controls/tree_element.h"
#include "client/qt/element_window.h"
#include "client/shell/demo_registry.h"
#include "client/ui/element.h"
#include "client/ui/tree_model.h"
#include "client/ui/ui_resources.h"

namespace shell {
namespace {

// Also the top edge of the dock layout, which gets the remaining 768 - 29 = 739 pixels.
constexpr int32_t kToolbarHeight = 29;

// Stores no cells: each text is computed from the row number when asked for, so the same row gives
// the same text every time. The number of rows is set from outside with SetRowCount.
class ValuesModel : public ui::GridModel {
 public:
  void GetCell(ui::GridCellInfo& info) override {
    switch (info.column) {
      case 0:
        info.text = "Насос " + std::to_string(info.row + 1);
        break;
      case 1:
        // Row 9 gives 20 + 9 % 7 = 22 and 9 % 10 = 9, shown as "22,9".
        info.text = std::to_string(20 + info.row % 7) + "," + std::to_string(info.row % 10);
        break;
      case 2:
        // Rows 0, 5, 10 and so on are in alarm and turn red; the others keep the text colour that
        // came in with info.
        info.text = info.row % 5 == 0 ? "Авария" : "Норма";
        if (info.row % 5 == 0) info.text_color = ui::kRed;
        break;
      default:
        // The last digit of the minutes repeats every ten rows, from 01:00 to 01:09.
        info.text = "15.12.2026 01:0" + std::to_string(info.row % 10);
        break;
    }
  }
};

// A fixed tree of objects.
class ObjectsModel : public ui::TreeModel {
 public:
  // Children are held by value, so adding or removing some may move their siblings in memory and
  // break the items that point to them.
  struct Node {
    std::string text;
    std::vector<Node> children;
  };
  ObjectsModel()
      : root_{"Объекты",
              {{"Насосная станция № 1",
                {{"Насос 1", {}}, {"Насос 2", {}}, {"Задвижка вх.", {}}}},
               {"Котельная", {{"Котёл 1", {}}, {"Котёл 2", {}}}},
               {"Подстанция 10 кВ", {{"Ввод 1", {}}}}}} {}
  // An item is the address of a node inside root_. The tree does not change after construction, so
  // items stay valid as long as the model lives in place.
  ui::TreeItem GetRoot() override { return &root_; }
  int32_t GetChildCount(ui::TreeItem item) override {
    return static_cast<int32_t>(N(item)->children.size());
  }
  ui::TreeItem GetChild(ui::TreeItem item, int32_t index) override {
    // The index is not checked: it must lie between 0 and GetChildCount - 1.
    return &N(item)->children[static_cast<size_t>(index)];
  }
  std::string GetText(ui::TreeItem item, int32_t) override { return N(item)->text; }

 private:
  // Valid just for items that this model handed out, since the cast cannot check the type.
  static Node* N(ui::TreeItem item) { return static_cast<Node*>(item); }
  Node root_;
};

// Leaves the image, flags and menu at their defaults; the constructor sets them on the items that
// need them.
ui::ToolbarItem Button(int32_t kind, int32_t id, const std::string& text) {
  ui::ToolbarItem item;
  item.kind = kind;
  item.command_id = id;
  item.text = text;
  return item;
}

class ControlsDemo : public Demo {
 public:
  ControlsDemo() {
    ui::InstallQtControls();
    window_.Create(nullptr);
    auto* content = new ui::Element;
    content->SetBackground(
        std::make_unique<ui::SolidBackground>(ui::SystemColor(ui::kColorBtnFace)));

    auto* toolbar = new ui::ToolbarElement;
    // Slot 0 is the one that the image_index of the close button refers to.
    toolbar->SetImage(0, ui::UiResources::Get().GetImage(102));
    ui::ToolbarItem view = Button(ui::ToolbarItem::kDropDown, 3, "Вид");
    view.menu = {{ui::ToolbarMenuItem::kCommand, 31, 0, "Таблица"},
                 {ui::ToolbarMenuItem::kCommand, 32, 0, "График"}};
    ui::ToolbarItem close = Button(ui::ToolbarItem::kButton, 5, "Закрыть");
    close.image_index = 0;
    ui::ToolbarItem print = Button(ui::ToolbarItem::kButton, 4, "Печать");
    print.flags = ui::ToolbarItem::kDisabled;
    toolbar->SetItems({Button(ui::ToolbarItem::kButton, 1, "Открыть"),
                       Button(ui::ToolbarItem::kButton, 2, "Сохранить"),
                       Button(ui::ToolbarItem::kSeparator, 0, ""), view, print, close});
    content->AddChild(toolbar);
    toolbar->SetBounds(ui::Rect{0, 0, kDemoWidth, kToolbarHeight});

    layout_ = new ui::DockLayout;
    content->AddChild(layout_);
    layout_->SetBounds(ui::Rect{0, kToolbarHeight, kDemoWidth, kDemoHeight - kToolbarHeight});

    tree_ = new ui::TreeElement;
    tree_->SetModel(&objects_);
    favourites_ = new ui::Element;
    favourites_->SetBackground(std::make_unique<ui::SolidBackground>(ui::kWhite));
    layout_->Dock(layout_->GetRoot(), ui::kDockCenter, tree_, "Объекты", {}, 50);
    layout_->Dock(layout_->GetRoot(), ui::kDockCenter, favourites_, "Избранное", {}, 50);

    grid_ = new ui::GridElement;
    // Set before the grid gets the model, so that it finds all 1000 rows from the start.
    values_.SetRowCount(1000);
    grid_->SetModel(&values_);
    grid_->SetDelegate(&delegate_);
    const ui::GridColumn columns[] = {{0, "Объект", 160, ui::GridColumn::kLeft},
                                      {1, "Значение", 90, ui::GridColumn::kRight},
                                      {2, "Состояние", 100, ui::GridColumn::kCenter},
                                      {3, "Время", 150, ui::GridColumn::kLeft}};
    // The count must match the array. The numbers 0 to 3 are those GetCell switches on, with 3
    // falling to its default case.
    grid_->SetColumns(4, columns);
    grid_->SetRowHeaderVisible(true);
    layout_->Dock(layout_->GetRoot(), ui::kDockRight, grid_, "Значения", {}, 68);

    window_.SetContent(content);
    window_.Show(ui::Size{kDemoWidth, kDemoHeight}, "Controls demo");

    grid_->SetSelection(ui::CellRange{ui::CellRange::kCells, 2, 1, 3, 2}, false);
    grid_->SetFocus();
    // Child 0 of the root is the pumping station and child 1 the boiler house. The selected item
    // is child 1 of the station, "Насос 2", whose branch has just been expanded.
    ui::TreeItem root = objects_.GetRoot();
    tree_->ExpandItem(objects_.GetChild(root, 0));
    tree_->ExpandItem(objects_.GetChild(root, 1));
    tree_->SelectItem(objects_.GetChild(objects_.GetChild(root, 0), 1));
  }

  // Members are destroyed in reverse order, so the models and the delegate would go before
  // window_, which is declared first. Deleting the grid and the tree here keeps them from
  // outliving what they point to; favourites_ has no model and needs no such care.
  ~ControlsDemo() override {
    // The views go before the models they show.
    delete grid_;
    delete tree_;
  }

 private:
  ui::ElementWindow window_;
  ui::DockLayout* layout_ = nullptr;
  ui::TreeElement* tree_ = nullptr;
  ui::Element* favourites_ = nullptr;
  ui::GridElement* grid_ = nullptr;
  ui::GridDelegate delegate_;
  ValuesModel values_;
  ObjectsModel objects_;
};

std::unique_ptr<Demo> BuildControlsDemo() { return std::make_unique<ControlsDemo>(); }

const bool registered = RegisterDemo("controls", &BuildControlsDemo);

}  // namespace
}  // namespace shell
