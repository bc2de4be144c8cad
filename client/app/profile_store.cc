/*
 * Reads and writes the operator's settings, window pages, favorites and portfolios as one XML
 * file. Load passes the file's text through LoadText to LoadSections and LoadPages, whose result
 * says whether everything was taken over. When it was not, KeepBadFile sets the old content aside,
 * and Save refuses to replace the file until that has succeeded. Sections that have no model
 * attached, or an OutOfPage that would not load, are held as XML copies that SaveText writes back.
 */
#include "client/app/profile_store.h"

#include <errno.h>

#include <cinttypes>
#include <span>

#include "client/app/client_log.h"
#include "client/app/decimal_text.h"
#include "client/app/favorites_model.h"
#include "client/app/portfolio_list.h"
#include "client/xml/xml_error.h"
#include "client/xml/xml_node.h"
#include "client/xml/xml_reader.h"
#include "client/xml/xml_tree_walker.h"
#include "client/xml/xml_writer.h"
#include "common/base/code_page.h"
#include "common/base/file_path.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"

namespace app {
namespace {

// Paired by index with the field arrays in LoadSections and SaveText: the three lists must keep
// the same order and length.
constexpr const char* kBooleanNames[] = {"showWriteOk", "showEvents", "hideEvents",
                                         "flashOnEvents", "soundOnEvents"};

// False both for a missing attribute and for text that is not a number, so callers treat the two
// alike.
bool ScanAttribute(const xml::Node& element, std::string_view name, int32_t* value) {
  std::string text;
  return element.GetAttributeA(name, &text) && ScanInt(text, value);
}

// `to` gets the attributes and the whole content of `from`.
void CopyElement(const xml::Node& from, xml::Node* to) {
  for (const auto& [name, value] : from.attributes()) to->SetAttribute(name, value);
  xml::TreeWalker walker(from);
  to->Load(walker);
}

// The copy owns its nodes because the document it is taken from lives only until LoadText returns.
std::unique_ptr<xml::Node> CloneElement(const xml::Node& element) {
  auto copy = std::make_unique<xml::Node>(xml::Kind::kElement, element.name());
  CopyElement(element, copy.get());
  return copy;
}

// "%d:%d:%d" hours, minutes and seconds; false for a text that does not
// read so, or a span that is not above 0 or is too long to hold.
bool ScanSpan(std::string_view text, int64_t* span) {
  // Each part multiplies what came before by 60: "1:02:03" goes 1, 62, 3723. Single parts have no
  // upper limit, so "0:90:00" is 5400 seconds, and text after the third part is not looked at.
  int64_t seconds = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (text.empty() || text[0] != ':') return false;
      text.remove_prefix(1);
    }
    int32_t value;
    size_t end;
    if (!ScanInt(text, &value, &end)) return false;
    text.remove_prefix(end);
    seconds = seconds * 60 + value;
  }
  // Dividing the limit instead of multiplying the seconds keeps the check itself from overflowing.
  if (seconds <= 0 || seconds > INT64_MAX / ProfileStore::kSpanPerSecond) return false;
  *span = seconds * ProfileStore::kSpanPerSecond;
  return true;
}

// The reverse of ScanSpan, dropping any fraction of a second: 3723 seconds give "1:02:03". Hours
// are not wrapped into days, so 90000 seconds give "25:00:00".
std::string FormatSpan(int64_t span) {
  const int64_t seconds = span / ProfileStore::kSpanPerSecond;
  return base::StringPrintf("%" PRId64 ":%02d:%02d", seconds / 3600,
                            static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

std::string ObjectPath(const model::ConfigStore* store, model::TableKind kind, int32_t id) {
  return store != nullptr ? store->FormatObjectPath(kind, id, false) : std::string();
}

}  // namespace

ProfileStore::ProfileStore() = default;
ProfileStore::~ProfileStore() = default;

std::string ProfileStore::FilePath() { return base::ModuleRelativePath(kFileName); }

bool ProfileStore::Load() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LogPrintf("Loading configuration");
  const std::string path = FilePath();
  std::string bytes;
  bool loaded = false;
  if (const int error = platform::ReadRegularFile(path, kMaxFileSize, &bytes); error != 0) {
    // A file that does not exist is no refusal: nothing is set aside, and the default page below
    // fills the empty profile.
    if (error != ENOENT)
      LogPrintf("Profile refused: %s %s", path.c_str(),
                platform::ReadFileErrorText(error, kMaxFileSize).c_str());
    LogPrintf("Profile load error %d", base::kResultFail);
    // A file that is there but cannot be read is still the operator's:
    // moved aside before a save replaces it.
    if (error != ENOENT) bad_file_pending_ = true;
  } else {
    // False can also mean a partial load: the sections that were read stay in effect, and the raw
    // bytes are held so that the rest is not lost at the next save.
    loaded = LoadText(bytes);
    if (!loaded) bad_bytes_ = std::move(bytes);
  }
  // If this attempt fails, its marks stay set and Save tries again.
  if (bad_file_pending_ || bad_bytes_) KeepBadFile();
  // Applies equally to a missing file, an unreadable one and one whose pages were all refused; the
  // return value still tells how the load went.
  if (pages.empty()) AddDefaultPage();
  return loaded;
}

bool ProfileStore::KeepBadFile() {
  const std::string bad_path = base::ModuleRelativePath(kBadFileName);
  int error;
  // Bytes that were read are written out as a copy and the profile stays where it is; a file that
  // could not be read has no bytes to copy, so it is renamed.
  if (bad_bytes_) {
    error = platform::ReplaceFile(
        bad_path, std::span(reinterpret_cast<const uint8_t*>(bad_bytes_->data()), bad_bytes_->size()),
        0644);
  } else {
    error = platform::RenameDurably(FilePath(), bad_path);
  }
  if (error != 0) {
    LogPrintf("Profile not kept as %s: error %d", kBadFileName, base::ResultFromErrno(error));
    return false;
  }
  LogPrintf("Profile kept as %s", kBadFileName);
  // Cleared only on success, since these two marks are what makes Save hold back.
  bad_bytes_.reset();
  bad_file_pending_ = false;
  return true;
}

bool ProfileStore::LoadText(std::string_view text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  xml::Document document;
  try {
    xml::Reader reader(text);
    // Parsing is finished before LoadSections starts, so malformed XML leaves the fields as they
    // were.
    document.Load(reader);
  } catch (const xml::Error& error) {
    LogPrintf("Profile load xml error");
    LogPrintf("%s", error.what());
    return false;
  }
  // Load made sure there is a root; its name does not matter.
  const bool whole = LoadSections(*document.FirstElement());
  LogPrintf("Profile loaded");
  return whole;
}

bool ProfileStore::LoadSections(const xml::Node& root) {
  // Turns false only for a missing "Pages", a refused page or a refused "OutOfPage"; other absent
  // sections just leave their fields alone.
  bool whole = true;
  if (const xml::Node* profile = root.FindElement("Profile")) {
    bool* const fields[] = {&show_write_ok, &show_events, &hide_events, &flash_on_events,
                            &sound_on_events};
    for (size_t i = 0; i < std::size(fields); ++i) {
      int32_t value;
      if (ScanAttribute(*profile, kBooleanNames[i], &value)) *fields[i] = value != 0;
    }
  }

  if (const xml::Node* window = root.FindElement("MainWindow")) {
    int32_t rect[4];
    // The four numbers are taken together or not at all, so a half-written rectangle never mixes
    // with the current one.
    if (ScanAttribute(*window, "left", &rect[0]) && ScanAttribute(*window, "top", &rect[1]) &&
        ScanAttribute(*window, "width", &rect[2]) && ScanAttribute(*window, "height", &rect[3])) {
      left = rect[0];
      top = rect[1];
      width = rect[2];
      height = rect[3];
    }
    int32_t value;
    // Unlike the rectangle, the rest of this section falls back to fixed values when an attribute
    // is absent: not maximized, toolbar on the left, page 0.
    maximized = ScanAttribute(*window, "maximized", &value) && value != 0;
    std::string place;
    window->GetAttributeA("toolbar", &place);
    toolbar = base::EqualsIgnoreCase(place, "Top")      ? kToolbarTop
              : base::EqualsIgnoreCase(place, "Hidden") ? kToolbarHidden
                                                        : kToolbarLeft;
    active_page = ScanAttribute(*window, "page", &value) ? value : 0;
  }

  if (const xml::Node* list = root.FindElement("Pages")) {
    // LoadPages stands before the && so that it runs whatever whole already holds.
    whole = LoadPages(*list) && whole;
  } else {
    LogPrintf("Profile load error %d", base::kResultFail);
    whole = false;
  }

  if (const xml::Node* element = root.FindElement("OutOfPage")) {
    Page page;
    try {
      // Loaded into a local page, so a throw halfway leaves out_of_page untouched. Success also
      // drops an earlier XML copy, which SaveText would otherwise write instead of the page.
      page.Load(*element);
      out_of_page = std::move(page);
      out_of_page_xml.reset();
    } catch (const PageLoadError& error) {
      // Nothing here uses it: kept as it stands for the next save.
      LogPrintf("OutOfPage not loaded (%s): kept as read", error.what());
      out_of_page_xml = CloneElement(*element);
      whole = false;
    }
  }

  if (const xml::Node* element = root.FindElement("Favorites")) {
    // An attached model takes the section at once; without one the XML is kept, so that a later
    // save still writes the favorites.
    if (favorites != nullptr)
      favorites->Load(*element);
    else
      favorites_xml = CloneElement(*element);
  }
  if (const xml::Node* element = root.FindElement("Portfolios")) {
    // As for the favorites; an attached list drops the portfolios it held.
    if (portfolios != nullptr)
      portfolios->Load(*element);
    else
      portfolios_xml = CloneElement(*element);
  }

  if (const xml::Node* defaults = root.FindElement("Defaults")) {
    if (const xml::Node* graph = defaults->FindElement("Graph")) {
      std::string text;
      int64_t span;
      // Text that ScanSpan refuses leaves the present default in place.
      if (graph->GetAttributeA("def_span", &text) && ScanSpan(text, &span)) graph_default_span = span;
    }
  }
  return whole;
}

bool ProfileStore::LoadPages(const xml::Node& list) {
  bool whole = true;
  int32_t act;
  // Overrides the "page" of "MainWindow", which LoadSections has read before this; an absent or
  // zero "act" leaves that value standing.
  if (ScanAttribute(list, "act", &act) && act != 0) active_page = act;
  for (const xml::Node* child = list.first_child(); child; child = child->next_sibling()) {
    if (child->kind() != xml::Kind::kElement || child->name() != "Page") continue;
    Page page;
    try {
      page.Load(*child);
    } catch (const PageLoadError& error) {
      LogPrintf("Page %d not loaded: %s", page.id, error.what());
      // One refused page does not stop the others, but the false result makes Load set the
      // original file aside.
      whole = false;
      continue;
    }
    // Zero stands for no id here, so it cannot be used as a key in pages.
    if (page.id == 0) {
      LogPrintf("Page without an id not loaded");
      whole = false;
      continue;
    }
    // When two pages share an id, the later one in the file replaces the earlier.
    pages.insert_or_assign(page.id, std::move(page));
  }
  return whole;
}

std::string ProfileStore::SaveText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  xml::Document document;
  document.SetVersion(u"1.1");
  document.SetEncoding(xml::Encoding::kUtf8);
  xml::Node* root = document.AppendElement("Dutyboard");

  xml::Node* profile = root->AppendElement("Profile");
  const bool fields[] = {show_write_ok, show_events, hide_events, flash_on_events,
                         sound_on_events};
  for (size_t i = 0; i < std::size(fields); ++i) SetIntAttribute(profile, kBooleanNames[i], fields[i] ? 1 : 0);

  xml::Node* window = root->AppendElement("MainWindow");
  SetIntAttribute(window, "left", left);
  SetIntAttribute(window, "top", top);
  SetIntAttribute(window, "width", width);
  SetIntAttribute(window, "height", height);
  SetIntAttribute(window, "maximized", maximized ? 1 : 0);
  window->SetAttributeA("toolbar", toolbar == kToolbarHidden ? "Hidden"
                                   : toolbar == kToolbarTop  ? "Top"
                                                             : "Left");
  // Printed as unsigned: an active_page of -1 would appear as 4294967295.
  window->SetAttributeA("page", base::StringPrintf("%u", static_cast<uint32_t>(active_page)));

  xml::Node* list = root->AppendElement("Pages");
  for (const auto& [id, page] : pages) page.Save(list->AppendElement("Page"));

  // While the XML copy is held it is written in place of out_of_page, so changes to that page do
  // not reach the file.
  if (out_of_page_xml)
    CopyElement(*out_of_page_xml, root->AppendElement("OutOfPage"));
  else
    out_of_page.Save(root->AppendElement("OutOfPage"));
  xml::Node* favorites_element = root->AppendElement("Favorites");
  // The model wins over the XML copy once attached; with neither, an empty element is written.
  if (favorites != nullptr)
    favorites->Save(favorites_element);
  else if (favorites_xml)
    CopyElement(*favorites_xml, favorites_element);
  xml::Node* portfolios_element = root->AppendElement("Portfolios");
  if (portfolios != nullptr)
    portfolios->Save(portfolios_element);
  else if (portfolios_xml)
    CopyElement(*portfolios_xml, portfolios_element);

  root->AppendElement("Defaults")->AppendElement("Graph")->SetAttributeA(
      "def_span", FormatSpan(graph_default_span));

  std::string text;
  xml::Writer writer(&text);
  document.Save(writer);
  return text;
}

bool ProfileStore::Save() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LogPrintf("Saving configuration");
  // A file that did not load is kept before anything replaces it.
  if ((bad_file_pending_ || bad_bytes_) && !KeepBadFile()) {
    LogPrintf("Profile save error %d", base::kResultFail);
    return false;
  }
  std::string text;
  try {
    // The whole text is built in memory before the file is touched, so an XML error here leaves
    // the previous profile in place.
    text = SaveText();
  } catch (const xml::Error& error) {
    LogPrintf("Profile save xml error");
    LogPrintf("%s", error.what());
    return false;
  }
  const int error = platform::ReplaceFile(
      FilePath(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0644);
  if (error != 0) {
    LogPrintf("Profile save error %d", base::ResultFromErrno(error));
    return false;
  }
  LogPrintf("Profile saved");
  return true;
}

void ProfileStore::AddDefaultPage() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Page page(1);
  page.title = "Лист 1";
  // Only builds a descriptor; the window belongs to the page after AddWindow, whose result
  // supplies the id that the cells below refer to.
  auto add = [](int32_t type_id, int32_t window_width, int32_t window_height) {
    WindowDescriptor window(FindWindowType(type_id));
    window.width = window_width;
    window.height = window_height;
    return window;
  };
  const int32_t objects = page.AddWindow(add(121, 200, 450)).id;
  const int32_t portfolio = page.AddWindow(add(125, 200, 450)).id;
  const int32_t equipment = page.AddWindow(add(108, 200, 450)).id;
  WindowDescriptor events = add(122, 800, 600);
  // Set before AddWindow takes the descriptor. No cell below names this window, so its id is not
  // kept.
  events.visible = false;
  page.AddWindow(events);
  WindowDescriptor graph = add(104, 800, 300);
  graph.AddSection("TimeScale").SetValue("span", "0:05:00");
  // The row ids are fixed, here and in the table below. Without a config store the sections are
  // still made, with empty paths.
  for (int32_t id = 1; id <= 2; ++id) {
    StateSection& item = graph.AddSection("Item");
    item.SetValue("path", ObjectPath(config_store, model::TABLE_TIT, id));
    item.SetInt("dots", 0);
  }
  const int32_t graph_id = page.AddWindow(graph).id;
  WindowDescriptor table = add(270, 800, 450);
  for (int32_t id = 1; id <= 10; ++id)
    table.AddSection("Item").SetValue("path", ObjectPath(config_store, model::TABLE_TS, id));
  const int32_t table_id = page.AddWindow(table).id;

  // Objects and portfolio above the equipment on the left, the graph and
  // the table as tabs of the central cell on the right.
  SplitCell& centre = page.centre;
  // Each MakeSplit has to come before the panes it creates are used; false sets them side by side,
  // true one above the other.
  centre.MakeSplit(false);
  centre.position = 20;
  centre.pane1->MakeSplit(true);
  centre.pane1->pane1->window_ids = {objects, portfolio};
  // An active id is one of the same cell's window_ids.
  centre.pane1->pane1->active = objects;
  centre.pane1->pane2->window_ids = {equipment};
  centre.pane2->window_ids = {graph_id, table_id};
  centre.pane2->active = graph_id;
  centre.pane2->central = true;
  // Comes last because centre refers into page, whose content is moved away here.
  pages.insert_or_assign(page.id, std::move(page));
}

}  // namespace app
