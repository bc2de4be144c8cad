// What the views know of the program's schemes without loading them: the
// scheme files and, for each scheme shown before, its title and the
// objects its elements are bound to. The main frame lists the schemes by
// title; a scheme view records what it learnt on loading one; the object
// commands find the schemes that show an object. The program's scheme
// catalogue is one, reached through the views' context.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/model/row_ref.h"

namespace app {

class SchemeIndex {
 public:
  // The scheme files, sorted by name.
  virtual const std::vector<std::u16string>& files() const = 0;
  // The scheme's title when it has one, else the name up to its last "."
  // (the whole name when it has none).
  virtual std::u16string GetTitle(const std::u16string& name) const = 0;
  // Every scheme, in name order, that holds the object, with the key of
  // its element.
  virtual std::vector<std::pair<std::u16string, int32_t>> FindSchemesHolding(
      model::TableKind kind, int32_t id) const = 0;
  // Records what a scheme view learnt on loading a scheme: the title (""
  // for one without); the items are exchanged with the caller's map.
  virtual void UpdateScheme(const std::u16string& name, const std::u16string& title,
                            std::map<model::RowRef, int32_t>* items) = 0;

 protected:
  virtual ~SchemeIndex() = default;
};

}  // namespace app
