/*
 * Keeps a sorted list of scheme files and a map from scheme name to title and bound objects, and
 * moves that map to and from an XML cache. The constructor lists the folder first and then loads
 * the cache, since loading asks HasFile whether a scheme may keep its objects. Views later replace
 * what an entry holds through UpdateScheme, and lookups by object or title read the same map.
 * Faults in reading or writing the cache are thrown inside LoadCache or SaveCache, and caught and
 * logged there, so the catalogue goes on with the entries it has.
 */
#include "client/views/scheme/scheme_catalog.h"

#include <algorithm>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>

#include "client/app/client_log.h"
#include "client/xml/xml_error.h"
#include "client/xml/xml_node.h"
#include "client/xml/xml_reader.h"
#include "client/xml/xml_writer.h"
#include "common/base/code_page.h"
#include "common/base/file_path.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"

namespace views {
namespace {

constexpr char kCacheFile[] = "display-cache.xml";
constexpr char kPublicFolder[] = "public";
// The cache is the program's own file, but a big one is not read whole.
constexpr size_t kMaxCacheSize = 64 * 1024 * 1024;

// The whole text must be one decimal number: "12x" stops at the "x", so ptr falls short of end and
// the result is false, though *key already holds 12. Callers must therefore look at the result
// before the key.
bool ParseKey(const std::string& text, int32_t* key) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *key);
  return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

// Two names of which neither is less are one key to the map, so "Scheme1.sde" and "SCHEME1.SDE"
// share an entry.
bool IgnoreCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return base::CompareIgnoreCase(base::WideToNarrow(a), base::WideToNarrow(b)) < 0;
}

std::string DisplayCachePath() { return base::ModuleRelativePath(kCacheFile); }

std::string SchemeFilePath(std::string_view name) {
  if (!IsSchemeFileName(name)) {
    // The view need not end in a zero byte, hence the explicit length in the format.
    app::LogPrintf("Scheme name refused: %.*s", static_cast<int>(name.size()), name.data());
    return {};
  }
  return base::JoinPath(base::ModuleRelativePath(kPublicFolder), name);
}

std::unique_ptr<SchemeCatalog> SchemeCatalog::OfDataFolder(const model::ConfigStore* store) {
  return std::make_unique<SchemeCatalog>(base::ModuleRelativePath(kPublicFolder),
                                         DisplayCachePath(), store);
}

SchemeCatalog::SchemeCatalog(std::string folder, std::string cache_path,
                             const model::ConfigStore* store)
    : folder_(std::move(folder)), cache_path_(std::move(cache_path)), store_(store) {
  // The order matters: LoadCache drops the objects of schemes that files_ does not hold, so with
  // an empty list every scheme would lose them.
  ListFiles();
  LoadCache();
}

void SchemeCatalog::ListFiles() {
  std::error_code error;
  // With an error code a missing folder does not throw; the loop is not entered and the list stays
  // empty. An error midway ends the loop and keeps the names found so far.
  std::filesystem::directory_iterator it(folder_, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Kept apart from `error`, so that one entry whose type cannot be read is passed over without
    // ending the listing.
    std::error_code type_error;
    if (IsSchemeFileName(name) && it->is_regular_file(type_error))
      files_.push_back(base::NarrowToWide(name));
  }
  std::sort(files_.begin(), files_.end(), IgnoreCaseLess());
}

bool SchemeCatalog::HasFile(const std::u16string& name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string narrow = base::WideToNarrow(name);
  return std::any_of(files_.begin(), files_.end(), [&](const std::u16string& file) {
    return base::EqualsIgnoreCase(base::WideToNarrow(file), narrow);
  });
}

std::u16string SchemeCatalog::GetTitle(const std::u16string& name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Looks up with find, not GetOrAdd, so asking for a title never adds an entry.
  auto found = entries_.find(name);
  if (found != entries_.end() && !found->second.title.empty())
    return found->second.title;
  // Only the last dot counts: "Other.v1.sde" gives "Other.v1".
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

void SchemeCatalog::UpdateScheme(const std::u16string& name, const std::u16string& title,
                                 std::map<model::RowRef, int32_t>* items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SchemeEntry& entry = GetOrAdd(name);
  entry.title = title == kUntitled ? std::u16string() : title;
  // A swap copies no objects, and the caller's map comes back with the entry's former ones, empty
  // for a new entry.
  entry.items.swap(*items);
}

std::vector<std::pair<std::u16string, int32_t>> SchemeCatalog::FindSchemesHolding(
    model::TableKind kind, int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::pair<std::u16string, int32_t>> schemes;
  schemes.reserve(entries_.size());
  const model::RowRef object{kind, id};
  for (const auto& [name, entry] : entries_) {
    auto found = entry.items.find(object);
    if (found != entry.items.end())
      schemes.emplace_back(name, found->second);
  }
  return schemes;
}

SchemeEntry& SchemeCatalog::GetOrAdd(const std::u16string& name) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An entry that exists keeps the spelling it was first added with. The reference stays good
  // while others are added, as a std::map does not move its elements.
  return entries_[name];
}

void SchemeCatalog::LoadCache() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::LogPrintf("Loading display cache from %s", cache_path_.c_str());
  try {
    std::string bytes;
    if (const int error = platform::ReadRegularFile(cache_path_, kMaxCacheSize, &bytes))
      throw std::runtime_error(cache_path_ + " " +
                               platform::ReadFileErrorText(error, kMaxCacheSize));
    // Read token by token, as scheme files are: what the file costs is its
    // bytes and the entries it fills, bounded below, and no tree of it.
    xml::Reader reader(bytes);
    xml::Token token;
    const model::ConfigStore* store = store_;
    // In a usual cache "Cache" is at depth 1, "Display" at 2 and "Item" at 3.
    int depth = 0;  // elements open
    // The entry whose "Item"s are read; null while none is.
    SchemeEntry* entry = nullptr;
    size_t schemes = 0, items = 0;
    // Reads the current token, and gives "" for a missing attribute, so missing and empty are
    // treated alike below.
    auto attribute = [&token](const char* name) {
      auto found = token.attributes.find(name);
      return found == token.attributes.end() ? std::u16string() : found->second;
    };
    while (reader.Next(&token)) {
      if (token.kind == xml::Kind::kEndTag) {
        if (--depth < 0)
          throw std::runtime_error("an end tag without its start");
        // The end of an "Item" leaves depth at 2 and the entry in use; the end of its "Display"
        // brings it to 1, and later items must not land in that entry.
        if (depth < 2) entry = nullptr;
        if (depth == 0) break;  // the end of the first element: the whole cache
        continue;
      }
      if (token.kind != xml::Kind::kElement)
        continue;
      const int level = ++depth;  // 1: the first element, whatever its name
      // An empty element opens nothing, so depth goes back at once while `level` still tells where
      // it stood: an "Item" without content has level 3 and leaves depth at 2.
      if (token.empty) --depth;
      if (level == 2 && token.name == "Display") {
        // Counted before the name is checked, so refused and repeated names use up the bound too.
        if (++schemes > kMaxCachedSchemes)
          throw std::runtime_error(base::StringPrintf("more than %zu schemes", kMaxCachedSchemes));
        const std::u16string name = attribute("name");
        if (!IsSchemeFileName(base::WideToNarrow(name))) {
          app::LogPrintf("Display cache: scheme name refused: %s", base::WideToNarrow(name).c_str());
          continue;
        }
        // A name met twice gives the same entry: the later title wins and the objects add up.
        SchemeEntry& found = GetOrAdd(name);
        found.title = attribute("title");
        // Objects only for schemes that are there; a deleted scheme keeps
        // its title alone.
        entry = !token.empty && HasFile(name) ? &found : nullptr;
      } else if (level == 3 && entry != nullptr && token.name == "Item") {
        if (++items > kMaxCachedItems)
          throw std::runtime_error(base::StringPrintf("more than %zu objects", kMaxCachedItems));
        int32_t key = -1;
        // -1 stands for no key, so an item that spells out "-1" is dropped like one whose key
        // cannot be parsed.
        if (!ParseKey(base::WideToNarrow(attribute("key")), &key) || key == -1)
          continue;
        const std::string path = base::WideToNarrow(attribute("path"));
        const model::RowRef object = store ? store->ParseObjectPath(path) : model::RowRef{};
        if (!object.is_null())
          entry->items[object] = key;
      }
      if (depth == 0) break;  // a first element with no content
    }
  } catch (const std::exception& e) {
    app::LogPrintf("Error on load display cache - %s", e.what());
  }
}

bool SchemeCatalog::SaveCache() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::LogPrintf("Saving display cache to %s", cache_path_.c_str());
  try {
    xml::Document document;
    document.SetVersion(u"1.0");
    document.SetEncoding(xml::Encoding::kUtf8);
    xml::Node* cache = document.AppendElement("Cache");
    const model::ConfigStore* store = store_;
    // No more than the next start reads.
    size_t schemes = 0, items = 0;
    for (const auto& [name, entry] : entries_) {
      // Entries go out in name order, so past the bound it is the last names that are left out.
      if (++schemes > kMaxCachedSchemes)
        break;
      xml::Node* display = cache->AppendElement("Display");
      display->SetAttribute("name", name);
      if (!entry.title.empty())
        display->SetAttribute("title", entry.title);
      for (const auto& [object, key] : entry.items) {
        std::string path = store ? store->FormatObjectPath(object.kind, object.id, false) : "";
        if (path.empty())
          continue;  // an object the store cannot name is not worth keeping
        // This leaves only the inner loop. The count stays past the bound, so each later scheme
        // stops at its first nameable object and is written with its title alone.
        if (++items > kMaxCachedItems)
          break;
        xml::Node* item = display->AppendElement("Item");
        item->SetAttributeA("path", path);
        item->SetAttributeA("key", std::to_string(key));
      }
    }
    std::string text;
    xml::Writer writer(&text);
    document.Save(writer);
    // The text is complete in memory before the file is touched, so a fault while building it
    // leaves the old cache as it was.
    const int error = platform::ReplaceFile(
        cache_path_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0644);
    if (error != 0)
      throw std::runtime_error("cannot write " + cache_path_ + ": " + strerror(error));
    return true;
  } catch (const std::exception& e) {
    app::LogPrintf("Error on save display cache - %s", e.what());
    return false;
  }
}

}  // namespace views
