// The tree of an XML file: a Document holds the declaration, comments and
// the root element; elements hold attributes and child nodes. The library
// gives no meaning to elements or attributes: the profile, catalogue and
// favourites code builds and reads the trees.
//
// Ownership: a node owns its children (first_child, and each child its
// next_sibling); parent and last_child are plain links. Destruction and
// Clear are iterative, so neither a deep tree nor a long row of siblings
// recurses.
//
// Thread contract: a tree belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/xml/xml_token.h"
#include "common/base/sequence_checker.h"

namespace xml {

class Writer;

class Node {
 public:
  explicit Node(Kind kind, std::string name = {});
  ~Node();

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  void set_name(std::string name) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    name_ = std::move(name);
  }
  // The content of a text, comment or CDATA node.
  const std::u16string& value() const { return value_; }
  void set_value(std::u16string value) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    value_ = std::move(value);
  }

  Node* parent() { return parent_; }
  const Node* parent() const { return parent_; }
  Node* next_sibling() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return next_sibling_.get();
  }
  const Node* next_sibling() const { return next_sibling_.get(); }
  Node* first_child() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return first_child_.get();
  }
  const Node* first_child() const { return first_child_.get(); }
  Node* last_child() { return last_child_; }
  const Node* last_child() const { return last_child_; }

  const Attributes& attributes() const { return attributes_; }

  // Appends a new node as the last child and returns it.
  Node* AppendChild(Kind kind, std::string name = {});
  // The same for an element.
  Node* AppendElement(std::string name);
  // The first child element, or null.
  Node* FirstElement();
  const Node* FirstElement() const;
  // The first child element of that name (exact), or null.
  const Node* FindElement(std::string_view name) const;
  // Deletes every child.
  void Clear();

  // The value, or "" when there is none.
  std::u16string GetAttribute(std::string_view name) const;
  // The value as UTF-8; false when there is none.
  bool GetAttributeA(std::string_view name, std::string* value) const;
  bool FindAttribute(std::string_view name, std::u16string* value) const;
  // The element's attribute as UTF-8; "" when it has none.
  static std::string GetAttributeOrEmpty(const Node& element, std::string_view name);
  // Inserts or replaces.
  void SetAttribute(std::string_view name, std::u16string value);
  // The same from UTF-8 text.
  void SetAttributeA(std::string_view name, std::string_view value);
  void RemoveAttribute(std::string_view name);

  // Replaces the children with what the source gives (normally a Reader
  // over a whole file). Checks that end tags match their start tags, that
  // no element is left open at the end, that elements nest at most
  // kMaxDepth deep and, for a Document, that there is an element. Throws
  // xml::Error with the position of the fault; the node is then left as it
  // was.
  void Load(TokenSource& source);

  // Writes the children (not the node itself) through the writer; throws
  // xml::Error for a tree that cannot be written as XML.
  void Save(Writer& writer) const;

 protected:
  // Inserts a new node as the first child and returns it.
  Node* PrependChild(Kind kind, std::string name);

 private:
  void AdoptChildren(Node* from);

  Kind kind_;
  std::string name_;
  std::u16string value_;
  Attributes attributes_;
  Node* parent_ = nullptr;
  std::unique_ptr<Node> next_sibling_;
  std::unique_ptr<Node> first_child_;
  Node* last_child_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The root of a file. The xml declaration, when there is one, is its first
// child.
class Document : public Node {
 public:
  Document();

  // The declaration (first child, named "xml"). When there is none: with
  // `create`, a new one inserted as the first child, else null.
  Node* GetDeclaration(bool create);
  // By the declaration's "encoding"; kUtf8 when nothing is declared.
  Encoding GetEncoding() const;
  // Declares the encoding ("utf-8" for kUtf8); any other code removes the
  // declared encoding.
  void SetEncoding(Encoding encoding);
  void SetVersion(std::u16string_view version);

 private:
  const Node* FindDeclaration() const;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace xml
