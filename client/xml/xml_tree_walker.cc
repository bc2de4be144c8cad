/*
 * Walks a tree in document order by its parent and sibling links, with two pointers in place of a
 * stack. Next yields the node at enter_, or else the end tag of close_; Leave then picks the next
 * sibling to enter or, when none is left, the parent to close.
 */
#include "client/xml/xml_tree_walker.h"

namespace xml {
namespace {

bool IsShown(const Node* node) {
  return !(node->kind() == Kind::kText && node->value().empty());
}

const Node* ShownFrom(const Node* node) {
  while (node && !IsShown(node))
    node = node->next_sibling();
  return node;
}

}  // namespace

TreeWalker::TreeWalker(const Node& root) : root_(root) {}

bool TreeWalker::Next(Token* token) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!started_) {
    started_ = true;
    enter_ = ShownFrom(root_.first_child());
  }
  token->line = 0;
  token->column = 0;
  if (enter_) {
    const Node* node = enter_;
    token->kind = node->kind();
    token->name = node->name();
    token->value = node->value();
    token->attributes = node->attributes();
    if (const Node* child = ShownFrom(node->first_child())) {
      token->empty = false;
      enter_ = child;
    } else {
      token->empty = true;
      Leave(node);
    }
    return true;
  }
  if (close_) {
    const Node* node = close_;
    token->kind = Kind::kEndTag;
    token->name = node->name();
    token->value.clear();
    token->attributes.clear();
    token->empty = true;
    Leave(node);
    return true;
  }
  return false;
}

// Sets at most one of the two pointers. After the root's last child both are null, so Next returns
// false from then on.
void TreeWalker::Leave(const Node* node) {
  enter_ = ShownFrom(node->next_sibling());
  close_ = nullptr;
  if (!enter_ && node->parent() != &root_)
    close_ = node->parent();
}

}  // namespace xml
