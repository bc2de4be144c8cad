// Deletes an object with everything below it in its category tree through
// the edit history: every node is recorded for deletion, children before
// their parent (first child, its subtree, then the next sibling's), the
// node itself last. The walk keeps no stack of calls, so a tree of any
// depth is safe. A tree root (no row) records only what lies below it.
//
// Thread contract: the user-interface thread; the tree does not change
// during the call (recording only queues).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "common/model/row_ref.h"

namespace model {
class ObjectTreeNode;
}

namespace app {

class EditHistory;

// Returns how many deletions were recorded.
size_t DeleteObjectTree(EditHistory& history, const model::ObjectTreeNode* node);

// What a deletion asked about holds across the question: the objects' ids.
// Each object is found anew by `find` once the operator has answered (its
// node now, in the tree the view shows; null when it is gone) and deleted
// with its subtree; an object gone meanwhile is not replaced by whatever
// stands in its place. Returns the references found nowhere, for which
// nothing was recorded.
using FindObjectNode = std::function<const model::ObjectTreeNode*(model::RowRef object)>;
std::vector<model::RowRef> DeleteObjectTrees(EditHistory& history,
                                             std::span<const model::RowRef> objects,
                                             const FindObjectNode& find);

}  // namespace app
