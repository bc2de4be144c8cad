// The server demo "sheets": logged in as root, a cells view of TIT.1 and
// TS.1 and a user table with texts, coloured label cells and formulas over
// TIT.1 and TS.1 on the active page, the user table in front.
#include <memory>

#include "client/app/window_descriptor.h"
#include "client/app/window_type.h"
#include "client/qt/shell/page_container.h"
#include "client/shell/demo_registry.h"

namespace shell {
namespace {

app::WindowDescriptor CellsWindow() {
  app::WindowDescriptor descriptor(app::FindWindowType(106));
  const char* const kPaths[] = {"TIT.1", "TS.1", "TIT.1*2"};
  int32_t column = 0;
  for (const char* path : kPaths) {
    app::StateSection& section = descriptor.AddSection("Item");
    section.SetInt("row", 0);
    section.SetInt("column", column++);
    section.SetValue("path", path);
  }
  return descriptor;
}

app::WindowDescriptor SheetWindow() {
  app::WindowDescriptor descriptor(app::FindWindowType(112));
  struct Cell {
    int32_t row, col;
    const char* text;
    const char* color;
  };
  const Cell kCells[] = {
      {1, 1, "Ток фазы", "#E3E3E3"}, {1, 2, "=TIT.1", nullptr},
      {2, 1, "Удвоенный", "#E3E3E3"}, {2, 2, "=TIT.1*2", nullptr},
      {3, 1, "Выключатель", "#E3E3E3"}, {3, 2, "=TS.1", nullptr},
      {4, 1, "Ошибка", "#E3E3E3"}, {4, 2, "=TIT.1*(", "#FFFF"},
  };
  app::StateSection& column = descriptor.AddSection("Column");
  column.SetInt("ix", 1);
  column.SetInt("width", 120);
  for (const Cell& c : kCells) {
    app::StateSection& section = descriptor.AddSection("SheetCell");
    section.SetInt("row", c.row);
    section.SetInt("col", c.col);
    section.SetValue("text", c.text);
    if (c.color != nullptr) section.SetValue("color", c.color);
  }
  return descriptor;
}

std::unique_ptr<Demo> BuildSheetsDemo(client::ClientApp&, client::PageContainer& container) {
  container.OpenWindow(CellsWindow(), false);
  container.OpenWindow(SheetWindow(), true);
  return std::make_unique<Demo>();
}

std::unique_ptr<Demo> BuildCellsDemo(client::ClientApp&, client::PageContainer& container) {
  container.OpenWindow(CellsWindow(), true);
  return std::make_unique<Demo>();
}

const bool registered = RegisterServerDemo("sheets", &BuildSheetsDemo);
const bool registered_cells = RegisterServerDemo("cells", &BuildCellsDemo);

}  // namespace
}  // namespace shell
