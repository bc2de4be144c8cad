// The operator's favourites: saved window descriptions kept in named
// folders, opened again as new views on any page. A folder is a Page
// without a screen: its title is the folder's name and its window list
// holds the favourites (copies of WindowDescriptors with their state
// sections). The profile loads and saves the store in "config.xml"
// ("Favorites", one "Folder" per folder, the page vocabulary inside).
//
// Listeners hear every change made through the store's operations; loading
// tells nobody (it happens before any view exists). A listener removed
// during a notification is skipped for the rest of the pass.
//
// Look-ups find by pointer: a folder or favourite that is not in the store
// is left alone (no notification).
//
// Ownership: the store owns the folders and their favourites; listeners
// are not owned.
// Thread contract: the user-interface thread.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "client/app/page.h"
#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"

namespace xml {
class Node;
}

namespace app {

class FavoritesListener {
 public:
  virtual void OnFolderAdded(Page* folder) = 0;
  // Before the folder and its favourites go.
  virtual void OnFolderRemoving(Page* folder) = 0;
  virtual void OnFolderChanged(Page* folder) = 0;
  virtual void OnWindowAdded(Page* folder, WindowDescriptor* favorite) = 0;
  // Before the favourite goes.
  virtual void OnWindowRemoving(Page* folder, WindowDescriptor* favorite) = 0;
  virtual void OnWindowChanged(Page* folder, WindowDescriptor* favorite) = 0;

 protected:
  ~FavoritesListener() = default;
};

class FavoritesModel {
 public:
  FavoritesModel() = default;
  FavoritesModel(const FavoritesModel&) = delete;
  FavoritesModel& operator=(const FavoritesModel&) = delete;

  // The folders in their order. A favourite lives in its folder's window
  // list, which the store keeps as a list so that pointers stay put.
  struct Folder {
    Page page;
    std::list<WindowDescriptor> favorites;
  };

  // The first folder whose own title (not the one made from its windows)
  // equals the name without regard to case; null for none. A null name
  // stands for the empty name.
  Page* FindFolder(const char* name) const;
  // FindFolder, else a new empty folder (id 0) at the end.
  Page* GetOrAddFolder(const std::string& name);
  // Appends a copy of the descriptor to the folder; null when the folder is
  // not in the store or the descriptor has no window type.
  WindowDescriptor* AddWindow(const WindowDescriptor& favorite, Page* folder);
  void RemoveWindow(Page* folder, WindowDescriptor* favorite);
  void RemoveFolder(Page* folder);
  void RenameFolder(Page* folder, const std::string& text);
  void RenameWindow(Page* folder, WindowDescriptor* favorite, const std::string& text);

  // Replaces the folders with the "Folder" children (by that exact name) of
  // the element; a folder that does not read is logged and skipped.
  void Load(const xml::Node& element);
  // One "Folder" child per folder.
  void Save(xml::Node* element) const;

  size_t folder_count() const { return folders_.size(); }
  // The folders in order.
  std::vector<Page*> folders() const;
  // The favourites of a folder in order; empty for a folder not in the store.
  std::vector<WindowDescriptor*> favorites(const Page* folder) const;
  // Page::GetTitle of the folder with its favourites: its own title, else
  // the favourites' titles joined, else "(Пустой)".
  std::string GetFolderTitle(const Page* folder) const;

  void AddListener(FavoritesListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listeners_.AddObserver(listener);
  }
  void RemoveListener(FavoritesListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listeners_.RemoveObserver(listener);
  }

 private:
  Folder* FindEntry(const Page* folder) const;

  std::list<std::unique_ptr<Folder>> folders_;
  base::ObserverList<FavoritesListener> listeners_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace app
