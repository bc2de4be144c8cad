// The operator's profile: the alert and confirmation options, the main
// window's place and command bar, the pages with their windows and layouts,
// the favourites, the portfolios and the default span of graphs. It lives
// in "config.xml" in the client's data folder (the program's folder unless
// SCADA_DATA_DIR names another), an XML 1.1 document in UTF-8 whose root
// is "Dutyboard". The application loads it before the main window exists
// and saves it after the message loop ends; the shell and the views read
// and change the fields in between.
//
// The file is the operator's work, so nothing of it is lost quietly:
// - Save writes a temporary file, flushes it and renames it over the old
//   one; a failed save leaves the old file whole.
// - A file that fails to load, even in part (bad XML, a page dropped, no
//   "Pages", a bad "OutOfPage"), is first copied to "config.xml.bad".
// - Only a regular file of at most kMaxFileSize bytes is read; anything
//   else there (a device, a pipe, a file too large) is refused with a line
//   and moved to "config.xml.bad", and the program starts afresh.
// - A page that cannot be read is dropped alone; an "OutOfPage" that cannot
//   be read is kept as it was read and written back unchanged, and the
//   sections after it are still read.
// - "Favorites" and "Portfolios" go to the favourites and portfolio stores
//   the profile is bound to (the program binds its own); a profile bound to
//   none keeps them as read and writes them back unchanged.
// Pages without any (first start, or none readable) get the default page.
//
// Lines go to the client's log (LogPrintf).
//
// The program owns its profile and hands it to the shell and the views.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/app/page.h"
#include "client/ui/canvas.h"
#include "common/base/sequence_checker.h"

namespace model {
class ConfigStore;
}
namespace xml {
class Node;
}

namespace app {

class FavoritesModel;
class PortfolioList;

class ProfileStore {
 public:
  // Command bar places (the command ids that move it).
  static constexpr int32_t kToolbarTop = 32989;
  static constexpr int32_t kToolbarLeft = 32990;
  static constexpr int32_t kToolbarHidden = 253;
  // Time spans are in 100 ns units.
  static constexpr int64_t kSpanPerSecond = 10'000'000;
  static constexpr int64_t kDefaultGraphSpan = 3600 * kSpanPerSecond;
  static constexpr char kFileName[] = "config.xml";
  static constexpr char kBadFileName[] = "config.xml.bad";
  // The largest profile read, as for scheme files; a real one is far below.
  static constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

  // The colours a profile starts with.
  static constexpr ui::Color kDefaultGraphBackground = ui::kWhite;
  static constexpr ui::Color kDefaultDimTextColour = ui::MakeColor(192, 192, 192);

  // A store with the defaults and no pages.
  ProfileStore();
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  // "config.xml" in the data folder.
  static std::string FilePath();

  // Reads the file; false when it could not be read whole (what was read
  // stays, the file is kept as "config.xml.bad"). Afterwards there is at
  // least the default page.
  bool Load();
  // Writes the file; false (logged) when it could not be written.
  bool Save();

  // The document parts of Load and Save, without the file.
  bool LoadText(std::string_view text);
  // Throws xml::Error when the profile cannot be written as XML.
  std::string SaveText() const;

  // Stores the default page (id 1, "Лист 1"): objects, portfolio,
  // equipment, events (hidden), a graph of TIT 1 and 2 and a table of TS 1
  // to 10 (object paths from the program's configuration store; empty
  // without one).
  void AddDefaultPage();

  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool maximized = false;
  int32_t toolbar = kToolbarTop;
  int32_t active_page = 0;
  bool show_write_ok = true;
  bool show_events = true;
  bool hide_events = true;
  bool flash_on_events = false;
  bool sound_on_events = false;
  // Not in the file.
  bool confirm_control = true;
  int64_t graph_default_span = kDefaultGraphSpan;
  // Not in the file.
  ui::Color graph_background = kDefaultGraphBackground;
  std::map<int32_t, Page> pages;
  // Closed windows, newest first; not in the file.
  Page recycle_bin;
  // Read and written back; nothing else uses it.
  Page out_of_page;
  // Not in the file.
  ui::Color dim_text_colour = kDefaultDimTextColour;

  // The stores that load and save "Favorites" and "Portfolios"; not owned,
  // null for none. The program binds its own.
  FavoritesModel* favorites = nullptr;
  PortfolioList* portfolios = nullptr;
  // The configuration the default page names its objects from; not owned.
  // Null: the default page's windows have no objects' paths.
  const model::ConfigStore* config_store = nullptr;

  // "Favorites" and "Portfolios" when no store is bound, and an
  // "OutOfPage" that did not load, as read; null when the file had none
  // (Save writes an empty "Favorites" and "Portfolios" then, and
  // out_of_page).
  std::unique_ptr<xml::Node> favorites_xml;
  std::unique_ptr<xml::Node> portfolios_xml;
  std::unique_ptr<xml::Node> out_of_page_xml;

 private:
  // The sections of the root; false when one failed.
  bool LoadSections(const xml::Node& root);
  bool LoadPages(const xml::Node& pages_element);
  // Copies the file that did not load to "config.xml.bad" (moves it there
  // when it could not be read); false, logged, when that failed.
  bool KeepBadFile();

  // A file that did not load and is not yet kept: its bytes, or (the file
  // could not be read) the file itself.
  std::optional<std::string> bad_bytes_;
  bool bad_file_pending_ = false;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The colour of values that cannot be used: the profile's, the default
// without one.
inline ui::Color DimTextColour(const ProfileStore* profile) {
  return profile != nullptr ? profile->dim_text_colour : ProfileStore::kDefaultDimTextColour;
}

}  // namespace app
