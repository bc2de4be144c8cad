/*
 * Converts a page between its in-memory form and the profile's XML, and keeps its window list, ids
 * and title. Windows and layout are stored apart: the descriptors form a flat list, while the
 * split trees refer to them only by window id. Load therefore reads the windows first, makes their
 * ids unique, and then reads the centre and the four docks through the recursive LoadTree, the
 * counterpart of SaveTree. New ids, for repairs as for added windows, come from NewWindowId and
 * its process-wide counter.
 */
#include "client/app/page.h"

#include <algorithm>
#include <set>

#include "client/app/decimal_text.h"
#include "client/xml/xml_node.h"
#include "common/base/string_util.h"

namespace app {
namespace {

// Indexed by Page::Dock, in Save and in Load alike; the order here must follow that enum or docks
// change sides.
constexpr const char* kDockNames[] = {"DockBottom", "DockTop", "DockLeft", "DockRight"};

// The process-wide window id counter.
int32_t g_next_window_id = 1;

std::string Attribute(const xml::Node& element, std::string_view name) {
  std::string value;
  element.GetAttributeA(name, &value);
  return value;
}

// "%d" of the attribute, or the fallback when it is missing or does not read.
int32_t IntAttribute(const xml::Node& element, std::string_view name, int32_t fallback) {
  // Left unset on purpose of the order below: it is read only after ScanInt has succeeded.
  int32_t value;
  std::string text;
  return element.GetAttributeA(name, &text) && ScanInt(text, &value) ? value : fallback;
}

void SaveTree(const SplitCell& cell, xml::Node* element) {
  if (cell.leaf) {
    for (int32_t window_id : cell.window_ids) SetIntAttribute(element->AppendElement("Window"), "id", window_id);
    // -1 means none and is left out; LoadTree falls back to the same -1.
    if (cell.active != -1) SetIntAttribute(element, "active", cell.active);
  } else {
    xml::Node* split = element->AppendElement("Split");
    split->SetAttributeA("orientation", cell.horizontal ? "Horizontal" : "Vertical");
    SetIntAttribute(split, "position", cell.position);
    SaveTree(*cell.pane1, split->AppendElement("Pane1"));
    SaveTree(*cell.pane2, split->AppendElement("Pane2"));
  }
  // Written on the cell's own element, not on the Split inside it, so leaves and splits carry the
  // flag alike.
  if (cell.central) element->SetAttributeA("central", "1");
}

// `depth` counts the cells from the root, which is 1.
void LoadTree(const xml::Node& element, int depth, SplitCell* cell) {
  // Checked before the cell is read, which bounds the recursion whatever the file holds. The root
  // is depth 1, so 64 nested cells load and a 65th throws.
  if (depth > Page::kMaxSplitDepth)
    throw PageLoadError(base::StringPrintf("split tree deeper than %d cells", Page::kMaxSplitDepth));
  if (const xml::Node* split = element.FindElement("Split")) {
    // A missing or differently spelled orientation gives a horizontal split. MakeSplit also
    // creates both panes, so the pointers used below are set, and a pane absent from the file
    // stays an empty leaf.
    cell->MakeSplit(Attribute(*split, "orientation") != "Vertical");
    cell->position = IntAttribute(*split, "position", -1);
    if (const xml::Node* pane = split->FindElement("Pane1")) LoadTree(*pane, depth + 1, cell->pane1.get());
    if (const xml::Node* pane = split->FindElement("Pane2")) LoadTree(*pane, depth + 1, cell->pane2.get());
  } else {
    for (const xml::Node* child = element.first_child(); child; child = child->next_sibling()) {
      if (child->kind() != xml::Kind::kElement) continue;
      // The element's name does not matter, only its id; a missing, unreadable or zero id adds no
      // tab.
      const int32_t window_id = IntAttribute(*child, "id", 0);
      if (window_id != 0) cell->window_ids.push_back(window_id);
    }
    cell->active = IntAttribute(element, "active", -1);
  }
  cell->central = IntAttribute(element, "central", 0) != 0;
}

// "%u" of a size that must be there.
int32_t SizeAttribute(const xml::Node& window, std::string_view name) {
  std::string text;
  uint32_t value;
  if (!window.GetAttributeA(name, &text) || !ScanUInt(text, &value))
    throw PageLoadError(base::StringPrintf("window without a number in \"%.*s\"",
                                           static_cast<int>(name.size()), name.data()));
  return static_cast<int32_t>(value);
}

// Appends the window an element describes, unless its type is unknown or a
// single-instance type the page already holds.
void LoadWindow(const xml::Node& element, std::vector<WindowDescriptor>* windows) {
  // The type is settled before the sizes are read, so a window of an unknown type is skipped even
  // when its width is missing, instead of failing the page.
  const WindowType* type = FindWindowType(FindWindowTypeByName(Attribute(element, "type")));
  if (type == nullptr) return;
  // The first window of a single-instance type in file order is kept, later ones are dropped.
  if (type->Has(WindowType::kSingleInstance) &&
      std::any_of(windows->begin(), windows->end(),
                  [type](const WindowDescriptor& window) { return window.type == type; }))
    return;
  WindowDescriptor window(type);
  window.id = IntAttribute(element, "id", 0);
  if (type->Has(WindowType::kSingleInstance)) {
    int32_t visible;
    std::string text;
    // Only a value that reads as 0 hides the window; a missing or unreadable one leaves it
    // visible. For other types the attribute is ignored.
    window.visible = !(element.GetAttributeA("visible", &text) && ScanInt(text, &visible) && visible == 0);
  }
  window.title = Attribute(element, "title");
  // "<kind>.<id>": the title is that object's name, not the operator's.
  if (std::string object; element.GetAttributeA("titleObject", &object)) {
    // "2.5" splits at index 1 into kind 2 and row 5. Without a point, or with either number
    // unreadable or out of range, title_object is not set here and the title still loads.
    const size_t point = object.find('.');
    int32_t kind = 0;
    int32_t row = 0;
    if (point != std::string::npos && ScanInt(object.substr(0, point), &kind) &&
        ScanInt(object.substr(point + 1), &row) && kind > 0 && kind <= 255 && row > 0)
      window.title_object = {static_cast<model::TableKind>(kind), row};
  }
  window.path = Attribute(element, "path");
  window.height = SizeAttribute(element, "height");
  window.width = SizeAttribute(element, "width");
  window.locked = IntAttribute(element, "locked", 0) != 0;
  for (const xml::Node* child = element.first_child(); child; child = child->next_sibling()) {
    if (child->kind() != xml::Kind::kElement) continue;
    // Each child element becomes a state section named after it, with its attributes as the pairs;
    // Save writes them back the same way.
    StateSection& section = window.AddSection(child->name());
    for (const auto& [key, value] : child->attributes()) section.SetValue(key, base::WideToNarrow(value));
  }
  windows->push_back(std::move(window));
}

// Characters, not bytes: a cut must not split a letter. A malformed
// sequence counts as one character.
size_t CharacterOffset(std::string_view text, size_t characters) {
  // Returns a byte offset: 30 Cyrillic letters give 60. A text shorter than the request gives its
  // full size.
  size_t i = 0;
  for (; i < text.size() && characters > 0; --characters) {
    char32_t c;
    size_t length;
    base::DecodeUtf8Char(text, i, &c, &length);
    i += length;
  }
  return i;
}

size_t CountCharacters(std::string_view text) {
  // Steps with the same decoder as CharacterOffset, so the count and the cut agree on what one
  // character is.
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    char32_t c;
    size_t length;
    base::DecodeUtf8Char(text, i, &c, &length);
    i += length;
  }
  return count;
}

}  // namespace

// Copies each pane recursively, because the unique_ptr members rule out a default copy.
SplitCell::SplitCell(const SplitCell& other)
    : leaf(other.leaf),
      horizontal(other.horizontal),
      pane1(other.pane1 ? std::make_unique<SplitCell>(*other.pane1) : nullptr),
      pane2(other.pane2 ? std::make_unique<SplitCell>(*other.pane2) : nullptr),
      position(other.position),
      window_ids(other.window_ids),
      active(other.active),
      central(other.central) {}

SplitCell& SplitCell::operator=(const SplitCell& other) {
  // The full copy is made before anything here is replaced, so assigning a cell from one of its
  // own panes works; the temporary is then moved in.
  if (this != &other) *this = SplitCell(other);
  return *this;
}

// Only the orientation, the leaf flag and the panes change. A former leaf keeps its window_ids and
// active, which SaveTree does not write for a split, so a caller that wants the tabs in a pane
// moves them itself.
void SplitCell::MakeSplit(bool horizontal_split) {
  horizontal = horizontal_split;
  if (!leaf) return;
  leaf = false;
  pane1 = std::make_unique<SplitCell>();
  pane2 = std::make_unique<SplitCell>();
}

void Page::Save(xml::Node* element) const {
  if (id != 0) SetIntAttribute(element, "id", id);
  if (!title.empty()) element->SetAttributeA("title", title);

  xml::Node* list = element->AppendElement("Windows");
  for (const WindowDescriptor& window : windows) {
    xml::Node* node = list->AppendElement("Window");
    node->SetAttributeA("type", window.type->name);
    SetIntAttribute(node, "id", window.id);
    if (!window.visible) node->SetAttributeA("visible", "0");
    if (!window.title.empty()) node->SetAttributeA("title", window.title);
    if (!window.title_object.is_null())
      node->SetAttributeA("titleObject", std::to_string(window.title_object.kind) + "." +
                                             std::to_string(window.title_object.id));
    if (!window.path.empty()) node->SetAttributeA("path", window.path);
    SetIntAttribute(node, "width", window.width);
    SetIntAttribute(node, "height", window.height);
    SetIntAttribute(node, "locked", window.locked ? 1 : 0);
    for (const StateSection& section : window.sections) {
      xml::Node* section_node = node->AppendElement(section.name());
      for (const auto& [key, value] : section.pairs()) section_node->SetAttributeA(key, value);
    }
  }

  xml::Node* layout = element->AppendElement("Layout");
  if (!centre.IsEmptyLeaf()) SaveTree(centre, layout->AppendElement("Center"));
  for (size_t side = 0; side < docks.size(); ++side) {
    const EdgeDock& dock = docks[side];
    // A dock without windows or splits is left out whole, its size and place included.
    if (dock.tree.IsEmptyLeaf()) continue;
    xml::Node* node = layout->AppendElement(kDockNames[side]);
    SetIntAttribute(node, "size", dock.size);
    SetIntAttribute(node, "place", dock.place);
    SaveTree(dock.tree, node);
  }
}

// Windows are appended to those already present, so a page is normally loaded into a fresh object.
void Page::Load(const xml::Node& element) {
  std::string text;
  // A missing or empty id keeps the one given at construction; other text must read as a number.
  if (element.GetAttributeA("id", &text) && !text.empty() && !ScanInt(text, &id))
    throw PageLoadError("page id \"" + text + "\" is not a number");
  title = Attribute(element, "title");

  if (const xml::Node* list = element.FindElement("Windows")) {
    for (const xml::Node* child = list->first_child(); child; child = child->next_sibling())
      if (child->kind() == xml::Kind::kElement) LoadWindow(*child, &windows);
  }
  // Ids must be unique in the page: a missing or repeated one is replaced.
  std::set<int32_t> seen;
  for (WindowDescriptor& window : windows) {
    // The first holder keeps its id: 7, 7, 0 becomes 7 and two new ids. NewWindowId looks at the
    // whole list, later windows included, so a replacement cannot clash with an id still to come.
    // A layout cell naming 7 then means the first holder.
    if (window.id == 0 || seen.count(window.id) != 0) window.id = NewWindowId();
    seen.insert(window.id);
  }

  if (const xml::Node* layout = element.FindElement("Layout")) {
    if (const xml::Node* node = layout->FindElement("Center")) LoadTree(*node, 1, &centre);
    for (size_t side = 0; side < docks.size(); ++side) {
      const xml::Node* node = layout->FindElement(kDockNames[side]);
      if (node == nullptr) continue;
      docks[side].size = IntAttribute(*node, "size", 0);
      docks[side].place = IntAttribute(*node, "place", 0);
      LoadTree(*node, 1, &docks[side].tree);
    }
  }
}

std::string Page::GetTitle() const {
  if (!title.empty()) return title;
  std::string text;
  size_t characters = 0;
  for (const WindowDescriptor& window : windows) {
    // Stops at the limit, so a title of exactly 30 characters gets no "..." even when more windows
    // follow.
    if (characters >= kTitleCharacters) break;
    if (window.title.empty()) continue;
    if (!text.empty()) text += ", ";
    text += window.title;
    characters = CountCharacters(text);
  }
  if (text.empty()) return kEmptyTitle;
  // Two titles of 15 letters make 15 + 2 + 15 = 32 characters, cut to 30 before the dots are
  // added.
  if (characters > kTitleCharacters) {
    text.resize(CharacterOffset(text, kTitleCharacters));
    text += "...";
  }
  return text;
}

// With the counter at 5 and windows 5 and 6 on the page, the result is 7 and the counter moves to
// 8.
int32_t Page::NewWindowId() {
  if (g_next_window_id <= 0) g_next_window_id = 1;  // past INT32_MAX
  int32_t candidate = g_next_window_id;
  auto taken = [this](int32_t window_id) {
    return std::any_of(windows.begin(), windows.end(),
                       [window_id](const WindowDescriptor& window) { return window.id == window_id; });
  };
  while (taken(candidate)) candidate = candidate == INT32_MAX ? 1 : candidate + 1;
  // Wraps to 1 by hand, as adding to INT32_MAX would overflow.
  g_next_window_id = candidate == INT32_MAX ? 1 : candidate + 1;
  return candidate;
}

WindowDescriptor& Page::AddWindow(const WindowDescriptor& descriptor) {
  // Taken before the copy joins the list, so the id the descriptor came with does not count as in
  // use; it is then overwritten.
  const int32_t window_id = NewWindowId();
  WindowDescriptor& window = windows.emplace_back(descriptor);
  window.id = window_id;
  return window;
}

// Only the descriptor goes. A split cell that lists the id keeps it until the caller removes it
// there.
void Page::RemoveWindow(int32_t window_id) {
  std::erase_if(windows, [window_id](const WindowDescriptor& window) { return window.id == window_id; });
}

// The windows, the title and the page id stay.
void Page::ClearLayout() {
  centre = SplitCell();
  for (EdgeDock& dock : docks) dock = EdgeDock();
}

}  // namespace app
