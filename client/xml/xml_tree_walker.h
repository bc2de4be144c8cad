// Turns a tree back into tokens, in document order: each node as a token
// (`empty` when it has no children), and after the last child of a node an
// end tag with the node's name. The root itself is not yielded. Text nodes
// with an empty value carry nothing and are passed over, so an element
// holding only such texts is empty.
//
// Thread contract: one thread; the tree must outlive the walker and stay
// unchanged while it walks. Iterative: no recursion however deep the tree.
#pragma once

#include "client/xml/xml_node.h"
#include "client/xml/xml_token.h"
#include "common/base/sequence_checker.h"

namespace xml {

class TreeWalker : public TokenSource {
 public:
  explicit TreeWalker(const Node& root);

  bool Next(Token* token) override;

 private:
  // Moves on after `node` and its children are done.
  void Leave(const Node* node);

  const Node& root_;
  bool started_ = false;
  const Node* enter_ = nullptr;  // the node to yield next, or
  const Node* close_ = nullptr;  // the node whose end tag comes next
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace xml
