// A page (sheet) of the operator's screen as the profile stores it: its id,
// title, the descriptors of its windows and the split tree that says how
// they are docked (plus four edge docks that are kept but not used for
// docking), and how a page is written to and read from "config.xml".
//
// Window ids come from one process-wide counter starting at 1: a new id is
// the smallest value at or above the counter that no window of the page
// carries, and the counter moves past it.
//
// Loading reads a file from outside: numbers that must be there and do not
// read, and split trees deeper than kMaxSplitDepth cells, throw
// PageLoadError (the profile then drops the page alone); unknown window
// types and repeated single-instance windows are skipped.
//
// Ownership: a split cell owns its panes; copies are deep.
// Thread contract: plain values; the user-interface thread in practice.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/app/window_descriptor.h"

namespace xml {
class Node;
}

namespace app {

class PageLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SplitCell {
  SplitCell() = default;
  SplitCell(const SplitCell& other);
  SplitCell& operator=(const SplitCell& other);
  SplitCell(SplitCell&&) noexcept = default;
  SplitCell& operator=(SplitCell&&) noexcept = default;
  ~SplitCell() = default;

  bool IsEmptyLeaf() const { return leaf && window_ids.empty(); }
  // A leaf becomes a split of two new empty leaves; a split only changes
  // its orientation.
  void MakeSplit(bool horizontal_split);

  bool leaf = true;
  // Split: the panes are stacked, pane 1 above pane 2.
  bool horizontal = false;
  std::unique_ptr<SplitCell> pane1;
  std::unique_ptr<SplitCell> pane2;
  // Split: pane 1's share in percent; -1 not given (50).
  int32_t position = -1;
  // Leaf: one tab per window, in tab order.
  std::vector<int32_t> window_ids;
  // Leaf: the window id read from the file (-1 none), written back as it is.
  int32_t active = -1;
  // The page's central (active) cell.
  bool central = false;
};

struct EdgeDock {
  SplitCell tree;
  int32_t size = 0;
  int32_t place = 0;
};

struct Page {
  enum Dock : size_t { kDockBottom = 0, kDockTop = 1, kDockLeft = 2, kDockRight = 3 };
  // Cells from the root of a split tree down to its deepest leaf.
  static constexpr int kMaxSplitDepth = 64;
  // Characters (not bytes) of a title made from window titles.
  static constexpr size_t kTitleCharacters = 30;
  static constexpr char kEmptyTitle[] = "(Пустой)";

  explicit Page(int32_t page_id = 0) : id(page_id) {}

  // Writes the page's attributes and children into the element.
  void Save(xml::Node* element) const;
  // Reads the page from the element; throws PageLoadError (the page is then
  // half read and should be dropped).
  void Load(const xml::Node& element);

  // The title; else the window titles joined by ", ", cut to 30 characters
  // and "..."; else "(Пустой)".
  std::string GetTitle() const;

  // Appends a copy with a new window id; the reference lasts until the
  // window list changes.
  WindowDescriptor& AddWindow(const WindowDescriptor& descriptor);
  // Removes the window with that id.
  void RemoveWindow(int32_t window_id);
  // Empty centre and edge docks.
  void ClearLayout();
  // The id the next added window gets, by the counter rule (moves the
  // counter).
  int32_t NewWindowId();

  int32_t id;
  std::string title;
  std::vector<WindowDescriptor> windows;
  SplitCell centre;
  std::array<EdgeDock, 4> docks;
};

}  // namespace app
