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

namespace model {
class ObjectTreeNode;
}

namespace app {

class EditHistory;

// Returns how many deletions were recorded.
size_t DeleteObjectTree(EditHistory& history, const model::ObjectTreeNode* node);

}  // namespace app
