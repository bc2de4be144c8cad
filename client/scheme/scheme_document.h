// The model of a loaded scheme: a document with one page of nested elements
// (groups, lines, rectangles, texts, switches, values, gauges). Every element
// has its own attribute set and may carry bindings, each with an attribute
// set of its own; the scheme view reads a binding's key from its set and
// writes the bound item's value, text or position back into it, and writes
// the element's state list into the element's own set. The renderer draws
// from those attributes.
//
// The operations are named by their role in the scheme view's use of the
// component (the view walks pages, element lists, bindings and attribute
// sets, reads and writes attribute values, marks an element).
//
// Ownership: a Document is shared (std::shared_ptr); it owns its page, the
// page its elements, each element its children, bindings and attributes.
// Whoever holds the document keeps every element and attribute of it alive,
// so a reload, which makes a new document, leaves no pointer into the old
// one dangling. Elements and attributes never move once made.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/sequence_checker.h"

namespace scheme {

class Document;
class Element;

enum class ElementKind : int32_t {
  kGroup,
  kLine,
  kRect,
  kText,
  kSwitch,
  kValue,
  kGauge,
};

// The kind's name in the file ("group", "line"...); null for none.
const char* ElementKindName(ElementKind kind);
bool ParseElementKind(std::string_view name, ElementKind* kind);

// Colours are 0xRRGGBB.
using Rgb = uint32_t;

// Attribute names the view and the renderer share.
inline constexpr char16_t kAttrKey[] = u"ключ_привязки";
inline constexpr char16_t kAttrPosition[] = u"положение";
inline constexpr char16_t kAttrBaseValue[] = u"значение_базовое";
inline constexpr char16_t kAttrText[] = u"текст";
inline constexpr char16_t kAttrCompositeStyle[] = u"композитный_стиль";
inline constexpr char16_t kAttrHyperlink[] = u"гиперссылка";

// Told of changes that alter what the document shows; the component that
// shows the document is the one observer.
class DocumentObserver {
 public:
  virtual ~DocumentObserver() = default;
  // An attribute of the element (its own or one of its bindings') was
  // written with a new value.
  virtual void OnElementChanged(const Element& element) = 0;
  // The marked element changed; either may be null.
  virtual void OnMarkChanged(const Element* before, const Element* now) = 0;
};

class Attribute {
 public:
  Attribute(Element* owner, std::u16string name, std::u16string value);

  const std::u16string& name() const { return name_; }
  // The value (the position texts, the key, the shown text alike).
  const std::u16string& Value() const { return value_; }
  // Writes the value; the document's observer hears of it when it changed.
  // Always succeeds (the result is for callers that check it).
  bool SetValue(std::u16string value);
  // Whether the attribute holds a hyperlink: it is named "гиперссылка" and
  // its value is not empty.
  bool IsHyperlink() const;
  // The hyperlink's target (the name of a scheme file); `which` 1 is the
  // only target an attribute holds, anything else gives "".
  std::u16string HyperlinkTarget(int32_t which) const;

 private:
  Element* const owner_;  // owns the set that owns this; null for a loose set
  const std::u16string name_;
  std::u16string value_;
};

// Named attributes in file order; names are unique.
class AttributeSet {
 public:
  explicit AttributeSet(Element* owner) : owner_(owner) {}

  // The attribute of that name, or null.
  Attribute* Find(std::u16string_view name);
  const Attribute* Find(std::u16string_view name) const;
  // Writes the attribute, adding it when missing.
  Attribute* Write(std::u16string_view name, std::u16string value);
  // Adds an attribute while a document is built; false when the name is
  // already there.
  bool Add(std::u16string name, std::u16string value);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const Attribute& Item(int32_t index) const { return *items_[index]; }

 private:
  Element* const owner_;
  std::vector<std::unique_ptr<Attribute>> items_;
};

// One binding of an element: its attribute set.
class Binding {
 public:
  explicit Binding(Element* owner) : attributes_(owner) {}
  AttributeSet* Attributes() { return &attributes_; }
  const AttributeSet* Attributes() const { return &attributes_; }

 private:
  AttributeSet attributes_;
};

class BindingList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Null for an index out of range.
  Binding* Item(int32_t index) const;
  Binding* Append(Element* owner);

 private:
  std::vector<std::unique_ptr<Binding>> items_;
};

class ElementList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Null for an index out of range.
  Element* Item(int32_t index) const;
  Element* Append(std::unique_ptr<Element> element);

 private:
  std::vector<std::unique_ptr<Element>> items_;
};

// How a switch looks when its "положение" shows a state text.
struct SwitchLook {
  std::u16string state;
  Rgb fill = 0;
  Rgb stroke = 0;
};

struct Geometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class Element {
 public:
  Element(Document* document, Element* parent, ElementKind kind);
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  Document* document() const { return document_; }
  Element* parent() const { return parent_; }
  ElementKind kind() const { return kind_; }

  // The child elements; null when there are none.
  ElementList* Children() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return children_.Count() ? &children_ : nullptr;
  }
  const ElementList* Children() const { return children_.Count() ? &children_ : nullptr; }
  // The element's own attribute set.
  AttributeSet* Attributes() { return &attributes_; }
  const AttributeSet* Attributes() const { return &attributes_; }
  // The key the scheme catalogue keeps; -1 when not given.
  int32_t Key() const { return key_; }
  // The element's id within the scheme; -1 when it has none.
  int32_t Id() const { return id_; }
  // The bindings; null when there are none.
  BindingList* Bindings() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return bindings_.Count() ? &bindings_ : nullptr;
  }
  const BindingList* Bindings() const { return bindings_.Count() ? &bindings_ : nullptr; }

  // The attribute as shown: the first binding's set that has it, else the
  // element's own set; null when none has it.
  const Attribute* ShownAttribute(std::u16string_view name) const;

  // What the file gives; read by the renderer and the writer.
  void set_id(int32_t id) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    id_ = id;
  }
  void set_key(int32_t key) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    key_ = key;
  }
  const Geometry& geometry() const { return geometry_; }
  void set_geometry(const Geometry& geometry) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    geometry_ = geometry;
  }
  Rgb stroke() const { return stroke_; }
  void set_stroke(Rgb stroke) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    stroke_ = stroke;
  }
  Rgb fill() const { return fill_; }
  bool has_fill() const { return has_fill_; }
  void set_fill(Rgb fill) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    fill_ = fill;
    has_fill_ = true;
  }
  Rgb color() const { return color_; }
  void set_color(Rgb color) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    color_ = color;
  }
  double font_size() const { return font_size_; }
  void set_font_size(double size) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    font_size_ = size;
  }
  // A gauge's range.
  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }
  void set_range(double minimum, double maximum) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    minimum_ = minimum;
    maximum_ = maximum;
  }
  const std::vector<SwitchLook>& looks() const { return looks_; }
  void AddLook(SwitchLook look) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    looks_.push_back(std::move(look));
  }
  ElementList& children() { return children_; }
  BindingList& bindings() { return bindings_; }

 private:
  friend class Attribute;
  friend class AttributeSet;
  void NotifyChanged();

  Document* const document_;
  Element* const parent_;
  const ElementKind kind_;
  int32_t id_ = -1;
  int32_t key_ = -1;
  Geometry geometry_;
  Rgb stroke_ = 0x000000;
  Rgb fill_ = 0xFFFFFF;
  bool has_fill_ = false;
  Rgb color_ = 0x000000;
  double font_size_ = 12;
  double minimum_ = 0;
  double maximum_ = 100;
  AttributeSet attributes_;
  BindingList bindings_;
  ElementList children_;
  std::vector<SwitchLook> looks_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class Page {
 public:
  explicit Page(Document* document) : document_(document) {}
  // The top-level elements; null when the page has none.
  ElementList* Elements() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return elements_.Count() ? &elements_ : nullptr;
  }
  const ElementList* Elements() const { return elements_.Count() ? &elements_ : nullptr; }
  ElementList& elements() { return elements_; }
  const ElementList& elements() const { return elements_; }
  Document* document() const { return document_; }

  double width() const { return width_; }
  double height() const { return height_; }
  void set_size(double width, double height) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    width_ = width;
    height_ = height;
  }
  Rgb background() const { return background_; }
  void set_background(Rgb background) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    background_ = background;
  }

 private:
  Document* const document_;
  double width_ = 0;
  double height_ = 0;
  Rgb background_ = 0xFFFFFF;
  ElementList elements_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class Document {
 public:
  Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The scheme's title ("" when it has none).
  const std::u16string& Title() const { return title_; }
  void set_title(std::u16string title) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    title_ = std::move(title);
  }
  // The page whose elements the view walks.
  Page* GetPage() { return &page_; }
  const Page* GetPage() const { return &page_; }
  // Selects and marks the element with a frame of the colour (0xRRGGBB in
  // the low bits; 0xFF00 is green); null clears the mark. `flags` is kept
  // for the caller's sake and means nothing yet. False when the element is
  // not of this document.
  bool MarkElement(const Element* element, Rgb color, int32_t flags);
  const Element* marked() const { return marked_; }
  Rgb mark_color() const { return mark_color_; }

  // The first element, depth first, whose id is `id`; null when none.
  const Element* FindById(int32_t id) const;
  // Every element, depth first, each before its children (the reader
  // bounds the depth; the walk keeps its own stack all the same).
  std::vector<const Element*> AllElements() const;
  std::vector<Element*> AllElements();

  void SetObserver(DocumentObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observer_ = observer;
  }
  DocumentObserver* observer() const { return observer_; }

 private:
  std::u16string title_;
  Page page_;
  const Element* marked_ = nullptr;
  Rgb mark_color_ = 0;
  DocumentObserver* observer_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace scheme
