/*
 * Keeps an XML tree as linked lists: a node owns its first child and its next sibling, while the
 * parent and last-child pointers only refer. Load turns a stream of tokens into such a tree, and
 * Save walks the tree and hands tokens to a writer. Attributes are held as UTF-16, with narrow
 * variants that convert on the way in and out. Document adds the handling of the XML declaration,
 * which it looks for only at the very front.
 */
#include "client/xml/xml_node.h"

#include <utility>
#include <vector>

#include "client/xml/xml_error.h"
#include "client/xml/xml_text.h"
#include "client/xml/xml_tree_walker.h"
#include "client/xml/xml_writer.h"
#include "common/base/string_util.h"

namespace xml {

Node::Node(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

Node::~Node() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Clear();
}

Node* Node::AppendChild(Kind kind, std::string name) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto child = std::make_unique<Node>(kind, std::move(name));
  Node* added = child.get();
  added->parent_ = this;
  // `last_child_` saves walking the list on each append. It must be null exactly when there are no
  // children, otherwise a new child would be lost or replace the others.
  if (last_child_)
    last_child_->next_sibling_ = std::move(child);
  else
    first_child_ = std::move(child);
  last_child_ = added;
  return added;
}

Node* Node::PrependChild(Kind kind, std::string name) {
  auto child = std::make_unique<Node>(kind, std::move(name));
  Node* added = child.get();
  added->parent_ = this;
  added->next_sibling_ = std::move(first_child_);
  first_child_ = std::move(child);
  // Only in an empty list is the new first child also the last one; otherwise the end of the list
  // stays where it was.
  if (!last_child_)
    last_child_ = added;
  return added;
}

Node* Node::AppendElement(std::string name) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return AppendChild(Kind::kElement, std::move(name));
}

Node* Node::FirstElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return const_cast<Node*>(std::as_const(*this).FirstElement());
}

const Node* Node::FirstElement() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const Node* child = first_child(); child; child = child->next_sibling()) {
    if (child->kind() == Kind::kElement)
      return child;
  }
  return nullptr;
}

// Looks at direct children only and returns the first exact match, or null. Other kinds of node
// are passed over even when their name is the same.
const Node* Node::FindElement(std::string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const Node* child = first_child(); child; child = child->next_sibling()) {
    if (child->kind() == Kind::kElement && child->name() == name)
      return child;
  }
  return nullptr;
}

// Letting the owning pointers unwind by themselves would nest one destructor call per sibling and
// level, which a long list could turn into a stack overflow. For children a and b, with c under a:
// a is taken, b and c are put on the list, a goes with nothing attached, then c, then b.
void Node::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Each node is unlinked before it goes, so no destructor recurses.
  std::vector<std::unique_ptr<Node>> pending;
  if (first_child_)
    pending.push_back(std::move(first_child_));
  last_child_ = nullptr;
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    if (node->next_sibling_)
      pending.push_back(std::move(node->next_sibling_));
    if (node->first_child_)
      pending.push_back(std::move(node->first_child_));
    node->last_child_ = nullptr;
  }
}

// A missing attribute and an empty one look alike here; FindAttribute tells them apart.
std::u16string Node::GetAttribute(std::string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::u16string value;
  FindAttribute(name, &value);
  return value;
}

std::string Node::GetAttributeOrEmpty(const Node& element, std::string_view name) {
  std::string value;
  element.GetAttributeA(name, &value);
  return value;
}

// Leaves `*value` untouched when the attribute is missing, so a default set by the caller
// survives.
bool Node::GetAttributeA(std::string_view name, std::string* value) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto it = attributes_.find(name);
  if (it == attributes_.end())
    return false;
  *value = base::WideToNarrow(it->second);
  return true;
}

bool Node::FindAttribute(std::string_view name, std::u16string* value) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto it = attributes_.find(name);
  if (it == attributes_.end())
    return false;
  *value = it->second;
  return true;
}

void Node::SetAttribute(std::string_view name, std::u16string value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Looked up by the view first, so a key string is made only for a new attribute.
  const auto it = attributes_.find(name);
  if (it != attributes_.end())
    it->second = std::move(value);
  else
    attributes_.emplace(std::string(name), std::move(value));
}

void Node::SetAttributeA(std::string_view name, std::string_view value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetAttribute(name, base::NarrowToWide(value.data(), value.size()));
}

void Node::RemoveAttribute(std::string_view name) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto it = attributes_.find(name);
  if (it != attributes_.end())
    attributes_.erase(it);
}

// Replaces the children only; the node's own name, value and attributes stay. When an Error is
// thrown, the node keeps its old children.
void Node::Load(TokenSource& source) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Loaded aside and moved in only when the whole input was good.
  Node loaded(kind_, name_);
  // The innermost element still open. `loaded` itself stands for the level outside all elements,
  // so an end tag that arrives there has nothing to close.
  Node* current = &loaded;
  int depth = 0;
  Token token;
  while (source.Next(&token)) {
    if (token.kind == Kind::kEndTag) {
      if (current == &loaded)
        throw Error("end tag " + QuoteName(token.name) + " without a start tag", token.line,
                    token.column);
      if (token.name != current->name_)
        throw Error("end tag " + QuoteName(token.name) + " does not match start tag " +
                        QuoteName(current->name_),
                    token.line, token.column);
      current = current->parent_;
      --depth;
      continue;
    }
    if (token.kind == Kind::kDocument)
      throw Error("a document inside a document", token.line, token.column);
    // The name is moved out of the token here, so the checks below use only its position and
    // flags.
    Node* node = current->AppendChild(token.kind, std::move(token.name));
    node->value_ = std::move(token.value);
    node->attributes_ = std::move(token.attributes);
    if (node->kind_ == Kind::kElement && !token.empty) {
      // `depth` counts the open elements. Were the limit 3, a fourth nested element with a start
      // tag would throw, while an empty one would pass, since it opens no level.
      if (depth == kMaxDepth)
        throw Error(base::StringPrintf("elements nested more than %d deep", kMaxDepth),
                    token.line, token.column);
      current = node;
      ++depth;
    }
  }
  // `token` now holds where the input ended.
  if (current != &loaded)
    throw Error("unexpected end of input: element " + QuoteName(current->name_) +
                    " is not closed",
                token.line, token.column);
  // Only a document needs an element; any other node may load empty input. Comments or a
  // declaration alone do not count as a root element.
  if (kind_ == Kind::kDocument && !loaded.FirstElement())
    throw Error("no root element", token.line, token.column);
  AdoptChildren(&loaded);
}

void Node::AdoptChildren(Node* from) {
  Clear();
  first_child_ = std::move(from->first_child_);
  last_child_ = std::exchange(from->last_child_, nullptr);
  // The children still point to the node they came from, in Load a local about to be destroyed.
  // Deeper nodes keep their parents, which did not change.
  for (Node* child = first_child(); child; child = child->next_sibling())
    child->parent_ = this;
}

// The tree becomes tokens of the type that Load reads, one at a time, so no second copy of the
// whole document is built.
void Node::Save(Writer& writer) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  TreeWalker walker(*this);
  Token token;
  while (walker.Next(&token))
    writer.Write(token);
}

Document::Document() : Node(Kind::kDocument) {}

// Counts a declaration only when it is the first child and is named "xml"; one standing after any
// other node is not found.
const Node* Document::FindDeclaration() const {
  const Node* first = first_child();
  if (first && first->kind() == Kind::kDeclaration && first->name() == "xml")
    return first;
  return nullptr;
}

Node* Document::GetDeclaration(bool create) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (const Node* declaration = FindDeclaration())
    return const_cast<Node*>(declaration);
  // First, where XML wants it (not after the root element).
  return create ? PrependChild(Kind::kDeclaration, "xml") : nullptr;
}

// No declaration, or one without the attribute, means UTF-8, the default of XML.
Encoding Document::GetEncoding() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const Node* declaration = FindDeclaration();
  std::u16string name;
  if (!declaration || !declaration->FindAttribute("encoding", &name))
    return Encoding::kUtf8;
  return EncodingFromName(name);
}

// Changes the declaration, making it if needed; the nodes already loaded stay as they are. An
// encoding without a name removes the attribute instead of writing an empty one.
void Document::SetEncoding(Encoding encoding) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Node* declaration = GetDeclaration(true);
  const std::u16string name = EncodingName(encoding);
  if (name.empty())
    declaration->RemoveAttribute("encoding");
  else
    declaration->SetAttribute("encoding", name);
}

void Document::SetVersion(std::u16string_view version) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GetDeclaration(true)->SetAttribute("version", std::u16string(version));
}

}  // namespace xml
