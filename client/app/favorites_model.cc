/*
 * Keeps an ordered list of folders, each pairing a Page with its own std::list of favourites, and
 * tells listeners of edits. Callers hold raw pointers as handles, which the edits match by address
 * through FindEntry before changing anything. Additions and renames are announced after the
 * change, removals before it, while the object still exists. Load moves each page's windows into
 * the favourites list; Save and GetFolderTitle copy them back into a temporary Page.
 */
#include "client/app/favorites_model.h"

#include <cstdint>
#include <set>

#include "client/app/client_log.h"
#include "client/xml/xml_node.h"
#include "common/base/code_page.h"
#include "common/base/status.h"

namespace app {

// Compares addresses without dereferencing the argument, so null or a page from elsewhere gives
// null. The result is mutable in a const method because unique_ptr does not pass constness on.
FavoritesModel::Folder* FavoritesModel::FindEntry(const Page* folder) const {
  for (const auto& entry : folders_)
    if (&entry->page == folder) return entry.get();
  return nullptr;
}

Page* FavoritesModel::FindFolder(const char* name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string_view wanted = name != nullptr ? name : "";
  for (const auto& entry : folders_)
    if (base::EqualsIgnoreCase(entry->page.title, wanted)) return &entry->page;
  return nullptr;
}

Page* FavoritesModel::GetOrAddFolder(const std::string& name) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The match ignores case: asking for "pumps" when "Pumps" exists returns that folder, keeps its
  // spelling and notifies nobody.
  if (Page* folder = FindFolder(name.c_str())) return folder;
  auto entry = std::make_unique<Folder>();
  entry->page.title = name;
  // Stays valid after the move below: only the unique_ptr moves, the Folder stays where it is on
  // the heap.
  Page* folder = &entry->page;
  folders_.push_back(std::move(entry));
  listeners_.ForEach([&](FavoritesListener* listener) { listener->OnFolderAdded(folder); });
  return folder;
}

WindowDescriptor* FavoritesModel::AddWindow(const WindowDescriptor& favorite, Page* folder) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Folder* entry = FindEntry(folder);
  // A descriptor of no window type could be neither opened nor saved.
  if (entry == nullptr || favorite.type == nullptr) return nullptr;
  // The id of a view's page means nothing in the folder: the favourite
  // takes the lowest one free there, so that it reads back as it was saved
  // (loading replaces a missing or repeated id).
  std::set<int32_t> taken;
  for (const WindowDescriptor& item : entry->favorites) taken.insert(item.id);
  // With ids 1, 2 and 4 taken, the loop stops at 3; an empty folder gives 1.
  int32_t id = 1;
  while (taken.contains(id)) ++id;
  WindowDescriptor* copy = &entry->favorites.emplace_back(favorite);
  copy->id = id;
  listeners_.ForEach([&](FavoritesListener* listener) { listener->OnWindowAdded(folder, copy); });
  return copy;
}

void FavoritesModel::RemoveWindow(Page* folder, WindowDescriptor* favorite) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Folder* entry = FindEntry(folder);
  if (entry == nullptr) return;
  for (auto it = entry->favorites.begin(); it != entry->favorites.end(); ++it) {
    if (&*it != favorite) continue;
    listeners_.ForEach(
        [&](FavoritesListener* listener) { listener->OnWindowRemoving(folder, favorite); });
    // A listener may have removed it meanwhile: look again.
    if (Folder* again = FindEntry(folder)) {
      // Matches by address, so nothing is erased if a listener already removed the favourite. The
      // iterator is not reused, since the notification may have invalidated it.
      std::erase_if(again->favorites,
                    [favorite](const WindowDescriptor& item) { return &item == favorite; });
    }
    // Leaving here is required: the loop's increment would step from an erased element.
    return;
  }
}

void FavoritesModel::RemoveFolder(Page* folder) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (FindEntry(folder) == nullptr) return;
  listeners_.ForEach([&](FavoritesListener* listener) { listener->OnFolderRemoving(folder); });
  // Searches afresh after the notification, so a folder that a listener already removed is simply
  // not found.
  folders_.remove_if([folder](const std::unique_ptr<Folder>& entry) { return &entry->page == folder; });
}

void FavoritesModel::RenameFolder(Page* folder, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (FindEntry(folder) == nullptr) return;
  folder->title = text;
  listeners_.ForEach([&](FavoritesListener* listener) { listener->OnFolderChanged(folder); });
}

void FavoritesModel::RenameWindow(Page* folder, WindowDescriptor* favorite,
                                  const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Folder* entry = FindEntry(folder);
  if (entry == nullptr) return;
  // The favourite is written to only once its address is found in this folder.
  for (WindowDescriptor& item : entry->favorites) {
    if (&item != favorite) continue;
    favorite->title = text;
    listeners_.ForEach(
        [&](FavoritesListener* listener) { listener->OnWindowChanged(folder, favorite); });
    return;
  }
}

void FavoritesModel::Load(const xml::Node& element) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Ends the life of every folder and favourite, so pointers handed out earlier must not be used
  // after a load.
  folders_.clear();
  for (const xml::Node* child = element.first_child(); child; child = child->next_sibling()) {
    if (child->kind() != xml::Kind::kElement || child->name() != "Folder") continue;
    auto entry = std::make_unique<Folder>();
    // The entry joins the store only after its page has loaded, so a failure discards the partly
    // read folder and the loop goes on to the next.
    try {
      entry->page.Load(*child);
    } catch (const PageLoadError&) {
      LogPrintf("Error %d on load favorite folder %d", static_cast<int>(base::kResultFail),
                entry->page.id);
      continue;
    }
    for (WindowDescriptor& favorite : entry->page.windows)
      entry->favorites.push_back(std::move(favorite));
    // Drops the moved-from descriptors; the favourites list is now the only holder of the folder's
    // windows.
    entry->page.windows.clear();
    folders_.push_back(std::move(entry));
  }
}

void FavoritesModel::Save(xml::Node* element) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const auto& entry : folders_) {
    // Works on a copy so that the stored page's own window list stays empty.
    Page page = entry->page;
    page.windows.assign(entry->favorites.begin(), entry->favorites.end());
    page.Save(element->AppendElement("Folder"));
  }
}

std::vector<Page*> FavoritesModel::folders() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<Page*> result;
  for (const auto& entry : folders_) result.push_back(&entry->page);
  return result;
}

std::vector<WindowDescriptor*> FavoritesModel::favorites(const Page* folder) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<WindowDescriptor*> result;
  if (Folder* entry = FindEntry(folder))
    for (WindowDescriptor& favorite : entry->favorites) result.push_back(&favorite);
  return result;
}

std::string FavoritesModel::GetFolderTitle(const Page* folder) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Folder* entry = FindEntry(folder);
  // A page outside the store is dereferenced here, so it must still be alive.
  if (entry == nullptr) return folder != nullptr ? folder->GetTitle() : std::string();
  if (!entry->page.title.empty()) return entry->page.title;
  // The stored title is empty at this point, so a blank page with the favourites is enough to
  // build the joined one.
  Page page;
  page.windows.assign(entry->favorites.begin(), entry->favorites.end());
  return page.GetTitle();
}

}  // namespace app
