// The scheme catalogue: the scheme files of the folder "public" (regular
// files ending ".sde" in any case, sorted by name, read once) and what the
// program learnt of each scheme when it last showed it: its title and the
// configuration objects its elements are bound to, each with the element's
// key. The main frame lists schemes by title from it; the object commands
// find the scheme that shows an object without loading scheme files. The
// knowledge lasts between runs in "display-cache.xml" of the data folder,
// read when the catalogue is made (only a regular file of a bounded size,
// platform/read_file.h) and written when the program ends. The file is
// held to bounds as scheme files are: it is read token by token, into at
// most kMaxCachedSchemes entries with kMaxCachedItems objects in all
// (past a bound the rest is not read and the fault is logged), and no more
// is written. The views reach it as the program's scheme index
// (app::SchemeIndex).
//
// Names compare without regard to case. A scheme's name is a bare file
// name ending ".sde" (IsSchemeFileName); SchemeFilePath gives nothing for
// any other, so no name from a descriptor, a hyperlink or the cache leads
// outside the folder.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/app/scheme_index.h"
#include "client/scheme/scheme_format.h"
#include "common/base/sequence_checker.h"
#include "common/model/row_ref.h"

namespace model {
class ConfigStore;
}

namespace views {

// Texts compared without regard to case (Latin and Cyrillic).
struct IgnoreCaseLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct SchemeEntry {
  // "" when no title was read, or the scheme's was "без имени".
  std::u16string title;
  // The bound objects, each with the key of the element that shows it.
  std::map<model::RowRef, int32_t> items;
};

// The most entries ("Display") and objects ("Item", of all entries
// together) the cache file gives: more schemes than a control room has,
// and the objects of two schemes at their bound of elements (a big
// configuration's every tag, shown twice over), some 15 MB in memory.
inline constexpr size_t kMaxCachedSchemes = 10000;
inline constexpr size_t kMaxCachedItems = 2 * scheme::kMaxElements;

// The title a scheme without one carries.
inline constexpr char16_t kUntitled[] = u"без имени";

using scheme::IsSchemeFileName;
// The cache file: "display-cache.xml" in the data folder.
std::string DisplayCachePath();
// The scheme file in the folder "public" of the data folder; "" (logged)
// for a name that is not a bare scheme file name.
std::string SchemeFilePath(std::string_view name);

class SchemeCatalog : public app::SchemeIndex {
 public:
  // The catalogue of the data folder (files listed, cache loaded) over
  // `store`, the program's configuration (not owned; it outlives the
  // catalogue): the program's, which saves the cache at its end.
  static std::unique_ptr<SchemeCatalog> OfDataFolder(const model::ConfigStore* store);

  // A catalogue over a folder of schemes and a cache file: lists the
  // folder and loads the cache. The cache names objects by their paths in
  // `store` (not owned, may be null: no object is read or written).
  SchemeCatalog(std::string folder, std::string cache_path, const model::ConfigStore* store);
  SchemeCatalog(const SchemeCatalog&) = delete;
  SchemeCatalog& operator=(const SchemeCatalog&) = delete;

  // The scheme files, sorted by name.
  const std::vector<std::u16string>& files() const override { return files_; }
  const std::map<std::u16string, SchemeEntry, IgnoreCaseLess>& entries() const {
    return entries_;
  }

  // The entry's title when it has one, else the name up to its last "."
  // (the whole name when it has none).
  std::u16string GetTitle(const std::u16string& name) const override;
  // Records what a scheme view learnt on loading a scheme: the title (""
  // for "без имени"); the items are exchanged with the caller's map.
  void UpdateScheme(const std::u16string& name, const std::u16string& title,
                    std::map<model::RowRef, int32_t>* items) override;
  // Every scheme, in name order, that holds the object, with the key of
  // its element.
  std::vector<std::pair<std::u16string, int32_t>> FindSchemesHolding(model::TableKind kind,
                                                                      int32_t id) const override;
  // The entry of the name, added empty when missing.
  SchemeEntry& GetOrAdd(const std::u16string& name);
  // Whether the folder held the file when the catalogue was made.
  bool HasFile(const std::u16string& name) const;

  // Reads the cache file (entries read before a fault or a bound stay; the
  // fault is logged); writes it whole, by a temporary file and a rename.
  void LoadCache();
  bool SaveCache() const;

 private:
  void ListFiles();

  const std::string folder_;
  const std::string cache_path_;
  const model::ConfigStore* const store_;
  std::vector<std::u16string> files_;
  std::map<std::u16string, SchemeEntry, IgnoreCaseLess> entries_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views
