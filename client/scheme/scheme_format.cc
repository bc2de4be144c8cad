/*
 * Turns the bytes of a scheme into a Document and a Document back into bytes. Reading is one pass:
 * ParseScheme runs a Parser that pulls xml tokens in file order, keeps the tags still open on a
 * stack of its own and adds to the document as it goes. A broken rule throws, and ParseScheme
 * turns the exception into null and a message, so no half-built document gets out. Writing is a
 * recursive walk that takes an element's parts in the order the Parser's phases demand:
 * attributes, bindings, looks, children.
 */
#include "client/scheme/scheme_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "client/xml/xml_reader.h"
#include "client/xml/xml_writer.h"
#include "common/base/code_page.h"
#include "common/base/dtoa.h"
#include "common/base/string_util.h"
#include "platform/read_file.h"

namespace scheme {
namespace {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Does not return, and the callers lean on that: code after a check takes the value as good, and
// the kText case in Run needs no break to stay out of kElement.
[[noreturn]] void Refuse(const xml::Token& token, const std::string& what) {
  throw FormatError(what + " at line " + std::to_string(token.line) + ", column " +
                    std::to_string(token.column));
}

std::string Narrow(const std::u16string& text) { return base::WideToNarrow(text); }

double ReadNumber(const xml::Token& token, const std::string& name, const std::u16string& value,
                  double low, double high) {
  double number = 0;
  if (!ParseSchemeNumber(Narrow(value), &number))
    Refuse(token, "attribute \"" + name + "\" is not a finite number");
  // Both ends are allowed: with low 1 and high 1000000, 1 passes and 0.5 does not. "1e300" parses
  // as a finite number and fails only here. A NaN would slip past both comparisons, so
  // ParseSchemeNumber has to refuse it first.
  if (number < low || number > high)
    Refuse(token, "attribute \"" + name + "\" is out of range");
  return number;
}

// Since no negative number gets in from a file, -1 stays free to mean that an element has no id or
// key, which is how WriteElement takes it.
int32_t ReadIndex(const xml::Token& token, const std::string& name, const std::u16string& value) {
  const std::string text = Narrow(value);
  int32_t number = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts a minus sign but no plus sign and no leading space. "-1" therefore parses
  // and falls to the sign test, "2147483648" sets ec as one past int32_t, and "12px" leaves ptr
  // before end.
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc() || ptr != end || number < 0)
    Refuse(token, "attribute \"" + name + "\" is not a non-negative integer");
  return number;
}

Rgb ReadColor(const xml::Token& token, const std::string& name, const std::u16string& value) {
  const std::string text = Narrow(value);
  Rgb color = 0;
  if (text.size() != 7 || text[0] != '#')
    Refuse(token, "attribute \"" + name + "\" is not a colour #RRGGBB");
  // Takes hexadecimal digits of either case, so "#D02020" gives 0xD02020. A bad digit after good
  // ones does not set ec: "#12345G" stops at the G, and only the test of ptr catches it.
  auto [ptr, ec] = std::from_chars(text.data() + 1, text.data() + 7, color, 16);
  if (ec != std::errc() || ptr != text.data() + 7)
    Refuse(token, "attribute \"" + name + "\" is not a colour #RRGGBB");
  return color;
}

// Checks that the tag carries only the attributes named and every one of
// `required`.
void CheckAttributes(const xml::Token& token, std::initializer_list<const char*> allowed,
                     std::initializer_list<const char*> required) {
  for (const auto& [name, value] : token.attributes) {
    bool known = false;
    for (const char* a : allowed)
      known = known || name == a;
    if (!known)
      Refuse(token, "unknown attribute \"" + name + "\" of <" + token.name + ">");
  }
  // Callers dereference Get for a required attribute without a null test, so this check has to run
  // before they do.
  for (const char* r : required) {
    if (!token.attributes.count(r))
      Refuse(token, "<" + token.name + "> lacks the attribute \"" + r + "\"");
  }
}

const std::u16string* Get(const xml::Token& token, const char* name) {
  auto found = token.attributes.find(name);
  return found == token.attributes.end() ? nullptr : &found->second;
}

// What an open tag is, and for an element the part of its content reached:
// attributes, then bindings, then looks, then children, in that order.
enum class Open { kScheme, kElement, kBinding, kAttr, kLook };
// A plain enum, as Frame keeps the phase in an int and Advance compares phases with <. The order
// of the names is the rule itself: moving one changes which files are accepted.
enum Phase { kPhaseAttr, kPhaseBinding, kPhaseLook, kPhaseChild };

// One open tag waiting for its end tag. element is set for kElement and binding for kBinding
// alone; both point to objects kept in the document's lists, so a frame owns neither.
struct Frame {
  Open open;
  std::string name;
  Element* element = nullptr;
  Binding* binding = nullptr;
  int phase = kPhaseAttr;
  int depth = 0;  // elements nested, this one included
};

class Parser {
 public:
  explicit Parser(std::string_view bytes) : reader_(bytes) {}

  std::shared_ptr<Document> Run() {
    document_ = std::make_shared<Document>();
    xml::Token token;
    bool root_seen = false;
    while (reader_.Next(&token)) {
      switch (token.kind) {
        case xml::Kind::kDeclaration:  // the reader checks the xml declaration
        case xml::Kind::kComment:
          break;
        case xml::Kind::kText:
        case xml::Kind::kCData:
          Refuse(token, "text is not allowed here");
        case xml::Kind::kElement:
          // The stack is empty before the root and again after it, and it stays empty when the
          // root is an empty tag, so root_seen is what tells a first root from a second.
          if (stack_.empty()) {
            if (root_seen)
              Refuse(token, "a second root element");
            root_seen = true;
            OpenRoot(token);
          } else {
            OpenChild(token);
          }
          break;
        case xml::Kind::kEndTag:
          if (stack_.empty() || stack_.back().name != token.name)
            Refuse(token, "unexpected end tag </" + token.name + ">");
          stack_.pop_back();
          break;
        case xml::Kind::kDocument:
          break;
      }
    }
    if (!root_seen)
      throw FormatError("no root element");
    if (!stack_.empty())
      throw FormatError("the file ends inside <" + stack_.back().name + ">");
    return std::move(document_);
  }

 private:
  void Push(const xml::Token& token, Frame frame) {
    frame.name = token.name;
    // An empty tag gets no frame, as no end tag follows that would pop it.
    if (!token.empty)
      stack_.push_back(std::move(frame));
  }

  void OpenRoot(const xml::Token& token) {
    if (token.name != "scheme")
      Refuse(token, "the root is <" + token.name + ">, not <scheme>");
    CheckAttributes(token, {"title", "width", "height", "background"}, {"width", "height"});
    Page* page = document_->GetPage();
    if (const std::u16string* title = Get(token, "title"))
      document_->set_title(*title);
    page->set_size(ReadNumber(token, "width", *Get(token, "width"), 1, kMaxCoordinate),
                   ReadNumber(token, "height", *Get(token, "height"), 1, kMaxCoordinate));
    if (const std::u16string* background = Get(token, "background"))
      page->set_background(ReadColor(token, "background", *background));
    Push(token, {Open::kScheme});
  }

  void OpenChild(const xml::Token& token) {
    // This reference points into stack_, and Push may move the vector's storage. Each branch
    // therefore calls Push last and does not touch parent afterwards.
    Frame& parent = stack_.back();
    if (token.name == "element") {
      if (parent.open != Open::kScheme && parent.open != Open::kElement)
        Refuse(token, "<element> is not allowed in <" + parent.name + ">");
      OpenElement(token, parent);
    } else if (token.name == "attr") {
      if (parent.open == Open::kElement) {
        Advance(token, parent, kPhaseAttr);
        AddAttribute(token, parent.element->Attributes());
      } else if (parent.open == Open::kBinding) {
        AddAttribute(token, parent.binding->Attributes());
      } else {
        Refuse(token, "<attr> is not allowed in <" + parent.name + ">");
      }
      // An attr written as a start tag and an end tag stays on the stack in between. kAttr is not
      // among the parents that any branch here allows, so a tag put inside it is refused. kLook
      // works the same way.
      Push(token, {Open::kAttr});
    } else if (token.name == "binding") {
      if (parent.open != Open::kElement)
        Refuse(token, "<binding> is not allowed in <" + parent.name + ">");
      Advance(token, parent, kPhaseBinding);
      CheckAttributes(token, {}, {});
      if (parent.element->bindings().Count() >= kMaxBindings)
        Refuse(token, "too many bindings");
      Frame frame{Open::kBinding};
      frame.binding = parent.element->bindings().Append(parent.element);
      Push(token, std::move(frame));
    } else if (token.name == "look") {
      if (parent.open != Open::kElement || parent.element->kind() != ElementKind::kSwitch)
        Refuse(token, "<look> is allowed only in a switch");
      Advance(token, parent, kPhaseLook);
      CheckAttributes(token, {"state", "fill", "stroke"}, {"state"});
      if (static_cast<int>(parent.element->looks().size()) >= kMaxLooks)
        Refuse(token, "too many looks");
      SwitchLook look;
      look.state = *Get(token, "state");
      // A look that leaves out a colour takes the element's own. OpenElement has read the
      // element's whole start tag before a look can turn up, so its colours are settled by now.
      look.fill = parent.element->fill();
      look.stroke = parent.element->stroke();
      if (const std::u16string* fill = Get(token, "fill"))
        look.fill = ReadColor(token, "fill", *fill);
      if (const std::u16string* stroke = Get(token, "stroke"))
        look.stroke = ReadColor(token, "stroke", *stroke);
      parent.element->AddLook(std::move(look));
      Push(token, {Open::kLook});
    } else {
      Refuse(token, "unknown element <" + token.name + ">");
    }
  }

  // Content of an element comes in phases; going back is refused.
  void Advance(const xml::Token& token, Frame& frame, int phase) {
    // An equal phase passes, so several bindings may follow each other, and phases may be skipped.
    // A binding (1) after a child element (3) gives 1 < 3 and is refused.
    if (phase < frame.phase)
      Refuse(token, "<" + token.name + "> out of order");
    frame.phase = phase;
  }

  void AddAttribute(const xml::Token& token, AttributeSet* set) {
    CheckAttributes(token, {"name", "value"}, {"name", "value"});
    const std::u16string& name = *Get(token, "name");
    if (name.empty())
      Refuse(token, "an attribute without a name");
    if (set->Count() >= kMaxAttributes)
      Refuse(token, "too many attributes");
    if (!set->Add(name, *Get(token, "value")))
      Refuse(token, "attribute \"" + Narrow(name) + "\" given twice");
  }

  void OpenElement(const xml::Token& token, Frame& parent) {
    // An element right under the scheme has depth 1 and each enclosing element adds one, so 32
    // nested elements pass and one more inside them gives 33 and is refused.
    const int depth = parent.open == Open::kElement ? parent.depth + 1 : 1;
    if (depth > kMaxDepth)
      Refuse(token, "elements nested deeper than " + std::to_string(kMaxDepth));
    if (++elements_ > kMaxElements)
      Refuse(token, "more than " + std::to_string(kMaxElements) + " elements");
    CheckAttributes(token,
                    {"kind", "id", "key", "x", "y", "width", "height", "stroke", "fill", "color",
                     "font-size", "min", "max"},
                    {"kind"});
    ElementKind kind;
    if (!ParseElementKind(Narrow(*Get(token, "kind")), &kind))
      Refuse(token, "unknown element kind \"" + Narrow(*Get(token, "kind")) + "\"");
    ElementList* list;
    Element* owner = nullptr;
    if (parent.open == Open::kElement) {
      Advance(token, parent, kPhaseChild);
      owner = parent.element;
      list = &owner->children();
    } else {
      list = &document_->GetPage()->elements();
    }
    // The element joins its list before its other attributes are read. If one of them is refused
    // below, the exception destroys the Parser and the unfinished document with it, so nothing has
    // to be undone.
    Element* element = list->Append(std::make_unique<Element>(document_.get(), owner, kind));
    if (const std::u16string* id = Get(token, "id"))
      element->set_id(ReadIndex(token, "id", *id));
    if (const std::u16string* key = Get(token, "key"))
      element->set_key(ReadIndex(token, "key", *key));
    Geometry geometry;
    const double low = -kMaxCoordinate;
    const double high = kMaxCoordinate;
    if (const std::u16string* v = Get(token, "x"))
      geometry.x = ReadNumber(token, "x", *v, low, high);
    if (const std::u16string* v = Get(token, "y"))
      geometry.y = ReadNumber(token, "y", *v, low, high);
    if (const std::u16string* v = Get(token, "width"))
      geometry.width = ReadNumber(token, "width", *v, low, high);
    if (const std::u16string* v = Get(token, "height"))
      geometry.height = ReadNumber(token, "height", *v, low, high);
    element->set_geometry(geometry);
    if (const std::u16string* v = Get(token, "stroke"))
      element->set_stroke(ReadColor(token, "stroke", *v));
    if (const std::u16string* v = Get(token, "fill"))
      element->set_fill(ReadColor(token, "fill", *v));
    if (const std::u16string* v = Get(token, "color"))
      element->set_color(ReadColor(token, "color", *v));
    if (const std::u16string* v = Get(token, "font-size"))
      element->set_font_size(ReadNumber(token, "font-size", *v, 1, 1000));
    // Starting from the element's own range lets a file give just one end, which is then tested
    // against the other's default. The defaults must be in order themselves, because an element
    // with neither attribute goes through the same test.
    double minimum = element->minimum();
    double maximum = element->maximum();
    if (const std::u16string* v = Get(token, "min"))
      minimum = ReadNumber(token, "min", *v, low, high);
    if (const std::u16string* v = Get(token, "max"))
      maximum = ReadNumber(token, "max", *v, low, high);
    if (!(minimum < maximum))
      Refuse(token, "\"min\" is not below \"max\"");
    element->set_range(minimum, maximum);
    Frame frame{Open::kElement};
    frame.element = element;
    frame.depth = depth;
    Push(token, std::move(frame));
  }

  xml::Reader reader_;
  std::shared_ptr<Document> document_;
  std::vector<Frame> stack_;
  int elements_ = 0;
};

std::string ColorText(Rgb color) {
  char text[8];
  // Seven characters and the NUL fill text exactly. The mask holds the number to six digits and
  // %06X pads with zeros, so 0xFF00 becomes "#00FF00", the fixed length ReadColor asks for.
  std::snprintf(text, sizeof text, "#%06X", color & 0xFFFFFFu);
  return text;
}

std::u16string Wide(const std::string& text) { return base::NarrowToWide(text.data(), text.size()); }

void WriteAttributes(xml::Writer& writer, const AttributeSet& set) {
  for (int32_t i = 0; i < set.Count(); ++i) {
    xml::Token attr;
    attr.kind = xml::Kind::kElement;
    attr.name = "attr";
    attr.empty = true;
    attr.attributes["name"] = set.Item(i).name();
    attr.attributes["value"] = set.Item(i).Value();
    writer.Write(attr);
  }
}

void EndTag(xml::Writer& writer, const char* name) {
  xml::Token end;
  end.kind = xml::Kind::kEndTag;
  end.name = name;
  writer.Write(end);
}

// WriteList and WriteElement call each other. The recursion goes as deep as the elements are
// nested, which is at most kMaxDepth levels for a document as ParseScheme made it.
void WriteElement(xml::Writer& writer, const Element& element);

void WriteList(xml::Writer& writer, const ElementList& list) {
  for (int32_t i = 0; i < list.Count(); ++i)
    WriteElement(writer, *list.Item(i));
}

void WriteElement(xml::Writer& writer, const Element& element) {
  xml::Token tag;
  tag.kind = xml::Kind::kElement;
  tag.name = "element";
  auto& a = tag.attributes;
  a["kind"] = Wide(ElementKindName(element.kind()));
  // -1 stands for no id and has to be left out, as ReadIndex would refuse it on the way back. The
  // key is treated likewise.
  if (element.Id() != -1)
    a["id"] = Wide(std::to_string(element.Id()));
  if (element.Key() != -1)
    a["key"] = Wide(std::to_string(element.Key()));
  const Geometry& g = element.geometry();
  a["x"] = Wide(base::FormatShortest(g.x));
  a["y"] = Wide(base::FormatShortest(g.y));
  a["width"] = Wide(base::FormatShortest(g.width));
  a["height"] = Wide(base::FormatShortest(g.height));
  a["stroke"] = Wide(ColorText(element.stroke()));
  if (element.has_fill())
    a["fill"] = Wide(ColorText(element.fill()));
  a["color"] = Wide(ColorText(element.color()));
  a["font-size"] = Wide(base::FormatShortest(element.font_size()));
  if (element.kind() == ElementKind::kGauge) {
    a["min"] = Wide(base::FormatShortest(element.minimum()));
    a["max"] = Wide(base::FormatShortest(element.maximum()));
  }
  // These give null when the element has none, unlike bindings() and children(), which the Parser
  // appends to. Hence the null tests below, one of them in the loop condition.
  const BindingList* bindings = element.Bindings();
  const ElementList* children = element.Children();
  tag.empty = element.Attributes()->Count() == 0 && !bindings && element.looks().empty() &&
              !children;
  writer.Write(tag);
  if (tag.empty)
    return;
  WriteAttributes(writer, *element.Attributes());
  for (int32_t i = 0; bindings && i < bindings->Count(); ++i) {
    xml::Token binding;
    binding.kind = xml::Kind::kElement;
    binding.name = "binding";
    const AttributeSet& set = *bindings->Item(i)->Attributes();
    // A binding without attributes still gets its tag, so the number and order of the bindings are
    // kept.
    binding.empty = set.Count() == 0;
    writer.Write(binding);
    if (!binding.empty) {
      WriteAttributes(writer, set);
      EndTag(writer, "binding");
    }
  }
  for (const SwitchLook& look : element.looks()) {
    xml::Token tag_look;
    tag_look.kind = xml::Kind::kElement;
    tag_look.name = "look";
    tag_look.attributes["state"] = look.state;
    tag_look.attributes["fill"] = Wide(ColorText(look.fill));
    tag_look.attributes["stroke"] = Wide(ColorText(look.stroke));
    writer.Write(tag_look);
  }
  if (children)
    WriteList(writer, *children);
  EndTag(writer, "element");
}

}  // namespace

bool IsSchemeFileName(std::string_view name) {
  // The shortest name that passes has five characters, such as "a.sde". The length test also keeps
  // front() and the substr below within the name. The string_view needs its explicit length 3,
  // because a plain literal would end at the NUL and that character would go unnoticed.
  if (name.size() < 5 || name.front() == '.' ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return false;
  return base::EqualsIgnoreCase(name.substr(name.size() - 4), ".sde");
}

bool ParseSchemeNumber(std::string_view text, double* number) {
  const char* end = text.data() + text.size();
  // from_chars reads "inf" and "nan" in either case, so isfinite has to turn them away, while
  // "1e999" sets ec. *number may be written even when the answer is false: "12px" leaves 12 there.
  // Use it only after true.
  auto [ptr, ec] = std::from_chars(text.data(), end, *number, std::chars_format::general);
  return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(*number);
}

std::shared_ptr<Document> ParseScheme(std::string_view bytes, std::string* error) {
  try {
    // LoadSchemeFile holds a file to this size already; the test here covers callers who pass
    // bytes of their own. Exactly 16777216 bytes still pass.
    if (bytes.size() > kMaxFileSize)
      throw FormatError("the file is larger than " + std::to_string(kMaxFileSize) + " bytes");
    return Parser(bytes).Run();
  } catch (const std::exception& e) {  // FormatError and xml::Error alike
    if (error)
      *error = e.what();
    return nullptr;
  }
}

std::shared_ptr<Document> LoadSchemeFile(const std::string& path, std::string* error) {
  std::string bytes;
  // Zero means the bytes were read. Another value is a failure, whose text continues the words
  // "the file ", as in "the file is not a regular file".
  if (const int result = platform::ReadRegularFile(path, kMaxFileSize, &bytes)) {
    if (error)
      *error = "the file " + platform::ReadFileErrorText(result, kMaxFileSize);
    return nullptr;
  }
  return ParseScheme(bytes, error);
}

std::string WriteScheme(const Document& document) {
  std::string out;
  xml::Writer writer(&out);
  xml::Token declaration;
  declaration.kind = xml::Kind::kDeclaration;
  declaration.name = "xml";
  declaration.attributes["version"] = u"1.0";
  declaration.attributes["encoding"] = u"UTF-8";
  writer.Write(declaration);
  const Page& page = *document.GetPage();
  xml::Token root;
  root.kind = xml::Kind::kElement;
  root.name = "scheme";
  if (!document.Title().empty())
    root.attributes["title"] = document.Title();
  root.attributes["width"] = Wide(base::FormatShortest(page.width()));
  root.attributes["height"] = Wide(base::FormatShortest(page.height()));
  root.attributes["background"] = Wide(ColorText(page.background()));
  root.empty = page.Elements() == nullptr;
  writer.Write(root);
  if (!root.empty) {
    WriteList(writer, page.elements());
    EndTag(writer, "scheme");
  }
  // Goes straight into the string, past the writer, so it has to come after the writer's last
  // token.
  out += '\n';
  return out;
}

}  // namespace scheme
