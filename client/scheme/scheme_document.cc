/*
 * Implements the in-memory scheme tree: lookup and writing of attributes, growth of the element
 * and binding lists, and searches over the whole tree. A changed value travels from the attribute
 * or its set through the owning element to the document's observer, if one is set. The searches
 * share one depth-first walk and differ only in their visitor. Lists hold their items by
 * unique_ptr, so pointers handed out stay valid while a list grows.
 */
#include "client/scheme/scheme_document.h"

#include <utility>

namespace scheme {
namespace {

struct KindName {
  ElementKind kind;
  const char* name;
};
// Serves both directions of the mapping; a kind left out here gets a null name and cannot be
// parsed.
constexpr KindName kKindNames[] = {
    {ElementKind::kGroup, "group"}, {ElementKind::kLine, "line"},
    {ElementKind::kRect, "rect"},   {ElementKind::kText, "text"},
    {ElementKind::kSwitch, "switch"}, {ElementKind::kValue, "value"},
    {ElementKind::kGauge, "gauge"},
};

// Calls visit for every element of the list and below, depth first, each
// before its children; stops when visit returns false. The loader bounds
// the depth, but the walk keeps its own stack all the same.
template <typename Visit>
void Walk(const ElementList& top, Visit visit) {
  // One level of the descent: a list and the index of its next item. For A with children B and C,
  // followed by D, the visits go A, B, C, D.
  struct Frame {
    const ElementList* list;
    int32_t next;
  };
  std::vector<Frame> stack{{&top, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.list->Count()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before any push, because push_back may reallocate the stack and leave
    // frame dangling.
    const Element* element = frame.list->Item(frame.next++);
    if (!visit(element))
      return;
    if (const ElementList* children = element->Children())
      stack.push_back({children, 0});
  }
}

}  // namespace

const char* ElementKindName(ElementKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind)
      return entry.name;
  }
  return nullptr;
}

// The match is exact and case-sensitive; *kind is left untouched on failure.
bool ParseElementKind(std::string_view name, ElementKind* kind) {
  for (const KindName& entry : kKindNames) {
    if (name == entry.name) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

Attribute::Attribute(Element* owner, std::u16string name, std::u16string value)
    : owner_(owner), name_(std::move(name)), value_(std::move(value)) {}

bool Attribute::SetValue(std::u16string value) {
  // An equal value returns before the notification, so rewriting the same text causes no observer
  // call.
  if (value == value_)
    return true;
  value_ = std::move(value);
  if (owner_)
    owner_->NotifyChanged();
  return true;
}

bool Attribute::IsHyperlink() const {
  return name_ == kAttrHyperlink && !value_.empty();
}

std::u16string Attribute::HyperlinkTarget(int32_t which) const {
  if (which != 1 || !IsHyperlink())
    return {};
  return value_;
}

Attribute* AttributeSet::Find(std::u16string_view name) {
  for (const auto& item : items_) {
    if (item->name() == name)
      return item.get();
  }
  return nullptr;
}

const Attribute* AttributeSet::Find(std::u16string_view name) const {
  return const_cast<AttributeSet*>(this)->Find(name);
}

// An existing attribute notifies through SetValue, and so only on a real change; a new one in an
// owned set notifies even when its value is empty.
Attribute* AttributeSet::Write(std::u16string_view name, std::u16string value) {
  if (Attribute* attribute = Find(name)) {
    attribute->SetValue(std::move(value));
    return attribute;
  }
  items_.push_back(std::make_unique<Attribute>(owner_, std::u16string(name), std::move(value)));
  if (owner_)
    owner_->NotifyChanged();
  return items_.back().get();
}

// Unlike Write, this neither overwrites an existing value nor notifies the observer.
bool AttributeSet::Add(std::u16string name, std::u16string value) {
  if (Find(name))
    return false;
  items_.push_back(std::make_unique<Attribute>(owner_, std::move(name), std::move(value)));
  return true;
}

Binding* BindingList::Item(int32_t index) const {
  if (index < 0 || index >= Count())
    return nullptr;
  return items_[index].get();
}

Binding* BindingList::Append(Element* owner) {
  items_.push_back(std::make_unique<Binding>(owner));
  return items_.back().get();
}

Element* ElementList::Item(int32_t index) const {
  if (index < 0 || index >= Count())
    return nullptr;
  return items_[index].get();
}

Element* ElementList::Append(std::unique_ptr<Element> element) {
  items_.push_back(std::move(element));
  return items_.back().get();
}

Element::Element(Document* document, Element* parent, ElementKind kind)
    : document_(document), parent_(parent), kind_(kind), attributes_(this) {}

// Bindings are tried in order, so an attribute in a binding's set hides the element's own one of
// the same name, even when its value is empty.
const Attribute* Element::ShownAttribute(std::u16string_view name) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (int32_t i = 0; i < bindings_.Count(); ++i) {
    if (const Attribute* attribute = bindings_.Item(i)->Attributes()->Find(name))
      return attribute;
  }
  return attributes_.Find(name);
}

void Element::NotifyChanged() {
  if (document_ && document_->observer())
    document_->observer()->OnElementChanged(*this);
}

Document::Document() : page_(this) {}

bool Document::MarkElement(const Element* element, Rgb color, int32_t /*flags*/) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (element && element->document() != this)
    return false;
  const Element* before = marked_;
  marked_ = element;
  // Drops the bits above the low 24: 0xFF00FF00 becomes 0x00FF00.
  mark_color_ = color & 0xFFFFFF;
  // Runs even when the element is the one already marked, so a change of colour alone also reaches
  // the observer.
  if (observer_)
    observer_->OnMarkChanged(before, marked_);
  return true;
}

const Element* Document::FindById(int32_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const Element* found = nullptr;
  // -1 is the id of elements that have none, so a search for it would return the first of those.
  if (id == -1)
    return nullptr;
  Walk(page_.elements(), [&](const Element* element) {
    if (element->Id() != id)
      return true;
    // Stopping here makes the first element in walk order win when ids repeat.
    found = element;
    return false;
  });
  return found;
}

std::vector<const Element*> Document::AllElements() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<const Element*> all;
  Walk(page_.elements(), [&](const Element* element) {
    all.push_back(element);
    return true;
  });
  return all;
}

std::vector<Element*> Document::AllElements() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<Element*> all;
  Walk(page_.elements(), [&](const Element* element) {
    // The document owns its elements; they are const only to the walk.
    all.push_back(const_cast<Element*>(element));
    return true;
  });
  return all;
}

}  // namespace scheme
