/*
 * Shows a scheme bound to live items and keeps its elements' attributes in step with them. The
 * host hands over a component, LoadScheme fetches the document, and ProcessElement turns an
 * element's bindings into a group of SchemeBinding objects. From then on a link callback runs
 * Refresh, which reads the item into fields, then Apply, which writes what differs, then
 * UpdateState for the group's joined flags. Groups hold bare pointers into the document, so they
 * are dropped before it is. The free functions at the end lead from an object to a scheme through
 * the catalogue and OpenViews.
 */
#include "client/views/scheme/scheme_view.h"

#include <algorithm>
#include <set>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/save_file_prompt.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/link/link_values.h"
#include "client/ui/element.h"
#include "client/views/objects/object_operations.h"
#include "client/views/objects/object_windows.h"
#include "client/views/scheme/scheme_catalog.h"
#include "common/base/code_page.h"
#include "common/base/dtoa.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/config_table.h"
#include "common/model/event_manager.h"
#include "common/model/tvq.h"
#include "common/model/value_text.h"

namespace views {
namespace {

using scheme::Attribute;
using scheme::AttributeSet;
using scheme::Element;

// Value texts as the tables show them (the display flags of a value text).
constexpr uint32_t kValueTextFlags = 4;

constexpr char kDefaultOffText[] = "включен";
constexpr char kDefaultOnText[] = "отключен";

// Views add themselves in the constructor and take themselves out in the destructor, so the bare
// pointers stay valid. The set is ordered by address, not by when a view was opened.
std::set<SchemeView*>& OpenViews() {
  static std::set<SchemeView*> views;
  return views;
}

// True for an attribute that is present but empty, which GetAttributeText can't tell from a
// missing one; the kind of a binding is chosen by presence alone.
bool HasAttribute(const AttributeSet& set, std::u16string_view name) {
  return set.Find(name) != nullptr;
}

std::string GetAttributeText(const AttributeSet& set, std::u16string_view name) {
  const Attribute* attribute = set.Find(name);
  return attribute ? base::WideToNarrow(attribute->Value()) : std::string();
}

void SetAttributeText(AttributeSet* set, std::u16string_view name, std::string_view text) {
  set->Write(name, base::NarrowToWide(text));
}

// Empty for a missing attribute and for one that holds no hyperlink; OnElementActivated takes
// empty as nothing to open.
std::string GetHyperlink(const Element& element) {
  const Attribute* link = element.Attributes()->Find(scheme::kAttrHyperlink);
  if (!link || !link->IsHyperlink())
    return {};
  return base::WideToNarrow(link->HyperlinkTarget(1));
}

// Opens a scheme in a new view, once the event that asked has returned.
void PostOpenScheme(ObjectWindowSite* site, const std::string& name) {
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  if (!loop)
    return;
  // The task takes the name by copy, the site as a bare pointer and nothing of the view, so the
  // view may close before the task runs; the site has to live until then.
  loop->PostTask([site, name] {
    const app::WindowType* type = app::FindWindowType(SchemeView::kWindowType);
    if (!site || !type)
      return;
    app::WindowDescriptor descriptor(type);
    descriptor.path = name;
    site->OpenWindow(descriptor, true);
  });
}

}  // namespace

// The names come in a fixed order. For flags 5 (1 + 4) the result is
// "[НЕСуществующийТС,НеКвитировано]"; for 0 it is "[]".
std::u16string CompositeStyleText(int32_t flags) {
  std::u16string text = u"[";
  const auto add = [&](const char16_t* name) {
    // The text starts as the one character "[", so a length above 1 means a name is already there
    // and a comma is due.
    if (text.size() > 1)
      text += u',';
    text += name;
  };
  if (flags & kBindingNoSource)
    add(u"НЕСуществующийТС");
  if (flags & kBindingBadQuality)
    add(u"BadQuality");
  if (flags & kBindingUnacknowledged)
    add(u"НеКвитировано");
  return text + u"]";
}

// With ";" as delimiter, "a;b" returns "a" and leaves "b"; the next call finds no delimiter,
// returns "b" and leaves it in place. A lone "a" therefore comes back from both calls.
std::string SplitFirst(std::string* text, std::string_view delimiters) {
  const size_t at = text->find_first_of(delimiters);
  if (at == std::string::npos)
    return *text;
  std::string first = text->substr(0, at);
  // Skips a whole run of delimiters, so "a;;b" leaves "b". When nothing follows, as in "a;", the
  // text becomes empty.
  size_t rest = text->find_first_not_of(delimiters, at);
  text->erase(0, rest == std::string::npos ? text->size() : rest);
  return first;
}

SchemeBinding::SchemeBinding(ElementBindings* group, AttributeSet* attributes, Kind kind,
                             const model::ConfigStore* store, const model::EventManager* events)
    : group_(group), attributes_(attributes), kind_(kind), store_(store), events_(events) {
  link_.set_listener(this);
}

// link_ is declared before the strings and so is destroyed after them; the listener is taken off
// first so that no callback can reach a half-destroyed binding.
SchemeBinding::~SchemeBinding() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  link_.set_listener(nullptr);
}

void SchemeBinding::set_position_texts(std::string off, std::string on) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  position_texts_[0] = std::move(off);
  position_texts_[1] = std::move(on);
}

// Fills the fields and leaves the writing to Apply. Without a source the state falls to 0 and the
// text to empty, while value_ keeps the last number read.
void SchemeBinding::Refresh() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  state_ = 0;
  text_.clear();
  // Quality can't be judged without an item, so that bit goes as the missing-source bit comes:
  // flags 12 (4 + 8) turn into 5 (4 + 1).
  flags_ = (flags_ & ~kBindingBadQuality) | kBindingNoSource;
  model::Item* source = link_.source();
  if (!source)
    return;  // the unacknowledged bit keeps its last value
  flags_ &= ~(kBindingNoSource | kBindingBadQuality);
  const model::TVQ tvq = link_.SourceValue();
  // One matching bit is enough to mark the value bad; the value is still read and shown below.
  if (tvq.qualifier & kSchemeBadQuality)
    flags_ |= kBindingBadQuality;
  const bool has_value = !model::IsNoValue(tvq.value);
  switch (kind_) {
    case kPosition:
      // A nonzero value counts as 1 and a missing value as 0, so state_ stays a valid index into
      // position_texts_.
      state_ = has_value && tvq.value != 0.0 ? 1 : 0;
      break;
    case kText:
      if (store_ != nullptr)
        text_ = client::FormatValue(*store_, link_, tvq, kValueTextFlags);
      else if (has_value)
        text_ = base::FormatShortest(tvq.value);
      break;
    case kBaseValue:
      value_ = has_value ? tvq.value : 0.0;
      break;
    case kNone:
      break;
  }
  model::EventState* state = source->GetEventState(events_);
  if (state && state->has_events())
    flags_ |= kBindingUnacknowledged;
  else
    flags_ &= ~kBindingUnacknowledged;
}

// The applied_ fields remember what was last written, which spares a write when an item reports
// the same value again. They start at 0 and empty, so the first write has to be forced: a state of
// 0 would otherwise look unchanged and leave the attribute as loaded.
void SchemeBinding::Apply(bool forced) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (kind_) {
    case kBaseValue:
      if (forced || value_ != applied_value_) {
        applied_value_ = value_;
        SetAttributeText(attributes_, scheme::kAttrBaseValue, base::FormatShortest(value_));
      }
      break;
    case kText:
      if (forced || text_ != applied_text_) {
        applied_text_ = text_;
        SetAttributeText(attributes_, scheme::kAttrText, text_);
      }
      break;
    case kPosition:
      if (forced || state_ != applied_state_) {
        applied_state_ = state_;
        const std::string& text = position_texts_[state_];
        SetAttributeText(attributes_, scheme::kAttrPosition,
                         !text.empty() ? text : state_ ? kDefaultOnText : kDefaultOffText);
      }
      break;
    case kNone:
      break;
  }
  // A forced call comes from RefreshAll, which updates the group's state once after its loop;
  // doing it here would write a list from bindings not yet refreshed.
  if (!forced)
    group_->UpdateState(false);
}

void SchemeBinding::Update() {
  Refresh();
  Apply(false);
}

// The callbacks ignore the state they are handed and read everything again through link_, so one
// path serves them all.
void SchemeBinding::OnSourceClosed(model::ItemLink*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Update();
}
void SchemeBinding::OnState(model::ItemLink*, model::EventState*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Update();
}
void SchemeBinding::OnChange(model::ItemLink*, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Changes without the value bit are dropped here; event changes come through OnState.
  if (mask & model::kChangeValue)
    Update();
}

void ElementBindings::RefreshAll() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (auto& binding : bindings_) {
    binding->Refresh();
    binding->Apply(true);
  }
  UpdateState(true);
}

// Joins the flags of the whole group, so one unbound member marks the element: members with 1 and
// 4 give 5. Comparing with state_ skips the write when a member changed but the union did not.
void ElementBindings::UpdateState(bool forced) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int32_t bits = 0;
  for (const auto& binding : bindings_)
    bits |= binding->flags();
  if (!forced && bits == state_)
    return;
  state_ = bits;
  element_->Attributes()->Write(scheme::kAttrCompositeStyle, CompositeStyleText(bits));
}

SchemeView::SchemeView(const app::ViewContext& context) : ViewWindow(context) {
  OpenViews().insert(this);
  // The element is null when no factory is installed; the view then has no component and its own
  // commands stay disabled.
  SetContentElement(MakeSchemeHost(this, context.blink));
}

SchemeView::~SchemeView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The host element calls back while it goes; it goes first.
  SetContentElement(nullptr);
  // Can run twice, since it only clears and resets; this call covers a view whose host element
  // made none.
  OnSchemeComponentReleased();
  OpenViews().erase(this);
}

namespace {

// The commands the view answers itself (155 too, though no route of the
// command bar brings it: the component's status line is the view's).
bool IsOwnCommand(int32_t command_id) {
  return command_id == app::kOptionsCommand || command_id == app::kPrintCommand ||
         command_id == app::kToolbarCommand || command_id == app::kStatusBarCommand;
}

}  // namespace

app::CommandTarget* SchemeView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The view claims its commands even without a component, so IsCommandEnabled shows them disabled
  // and they don't go on to the base class.
  return IsOwnCommand(command_id) ? this : ViewWindow::FindCommandTarget(command_id);
}

bool SchemeView::IsCommandEnabled(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return IsOwnCommand(command_id) ? component_ != nullptr
                                  : ViewWindow::IsCommandEnabled(command_id);
}

// The toolbar and status line are never shown checked.
bool SchemeView::IsCommandChecked(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return !IsOwnCommand(command_id) && ViewWindow::IsCommandChecked(command_id);
}

void SchemeView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kOptionsCommand:
      if (component_)
        component_->ShowOptions();
      return;
    case app::kPrintCommand:
      if (component_)
        component_->Print();
      return;
    case app::kToolbarCommand:
      if (component_)
        component_->ShowToolbar(!component_->IsToolbarShown());
      return;
    case app::kStatusBarCommand:
      if (component_)
        component_->ShowStatusBar(!component_->IsStatusBarShown());
      return;
    default:
      ViewWindow::OnCommand(command_id);
  }
}

// Loads nothing: OnSchemeComponentCreated starts the load, so the name has to be here by then.
void SchemeView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  requested_name_ = base::NarrowToWide(descriptor.path);
}

// Saves the name asked for, not loaded_name_, so a scheme that could not be loaded is still asked
// for next time.
void SchemeView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  descriptor.path = base::WideToNarrow(requested_name_);
}

void SchemeView::OnSchemeComponentCreated(scheme::SchemeComponent* component) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A component may still be held from before; its bindings and document must go before new ones
  // replace them.
  OnSchemeComponentReleased();
  if (!component)
    return;  // the host made none: an empty view
  component_ = component;
  component_->SetAmbient(scheme::SchemeAmbient{});
  // Subscribed before Start and LoadScheme, so that the view is listening if either raises events.
  subscription_ = component_->Subscribe(this);
  component_->ShowStatusBar(false);
  component_->ShowToolbar(false);
  component_->Start(0);
  // requested_name_ outlives the component, so one made again with a new window loads the same
  // scheme.
  LoadScheme(requested_name_);
}

// The order matters: bindings point into the document, so they go while this share still holds it,
// and the subscription goes before the component is forgotten. The names stay, so
// FindOpenSchemeView still matches and ShowObject keeps its object for the next load.
void SchemeView::OnSchemeComponentReleased() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ReleaseBindings();
  document_.reset();
  subscription_.reset();
  component_ = nullptr;
}

// element_map_ holds bare pointers to groups that groups_ owns, so the map is emptied first.
void SchemeView::ReleaseBindings() {
  element_map_.clear();
  groups_.clear();
}

void SchemeView::LoadScheme(const std::u16string& name) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!component_)
    return;
  const std::string path = SchemeFilePath(base::WideToNarrow(name));
  if (path.empty())
    return;  // logged: not a bare scheme name
  component_->Load(path);
  std::shared_ptr<scheme::Document> document = component_->GetDocument();
  // Without a document the earlier bindings, document_ and loaded_name_ stay as they were.
  if (!document)
    return;
  // Must come before document_ is replaced: that may drop the last share of the old document, to
  // whose elements the old bindings point.
  ReleaseBindings();
  document_ = std::move(document);
  ScanDocument(name);
  loaded_name_ = name;
  // The exchange empties pending_object_ first, so the object is tried once; with document_ set,
  // ShowObject won't store it again.
  if (!pending_object_.is_null())
    ShowObject(std::exchange(pending_object_, model::RowRef{}));
}

void SchemeView::ScanDocument(const std::u16string& name) {
  const std::u16string title = document_->Title();
  // Object to element key. An object bound to several elements keeps the key of the last one
  // walked.
  std::map<model::RowRef, int32_t> items;
  // Depth first, each element before its children.
  for (Element* element : document_->AllElements())
    ProcessElement(element, &items);
  if (app::SchemeIndex* catalog = context().scheme_catalog ? context().scheme_catalog() : nullptr)
    catalog->UpdateScheme(name, title, &items);
  SetCaption(base::WideToNarrow(title));
}

void SchemeView::ProcessElement(Element* element, std::map<model::RowRef, int32_t>* items) {
  scheme::BindingList* bindings = element->Bindings();
  if (!bindings)
    return;
  const int32_t key = element->Key();
  const int32_t id = element->Id();
  std::unique_ptr<ElementBindings> group;
  const model::ConfigStore* store = context().config_store;
  for (int32_t i = 0; i < bindings->Count(); ++i) {
    scheme::Binding* item = bindings->Item(i);
    AttributeSet* set = item ? item->Attributes() : nullptr;
    if (!set)
      continue;
    const std::string text = GetAttributeText(*set, scheme::kAttrKey);
    if (text.empty())
      continue;
    SchemeBinding::Kind kind = SchemeBinding::kNone;
    // Position wins over base value, and base value over text, when several are present. With none
    // of them the kind stays kNone: such a binding writes no value but still feeds the element's
    // state list and its commands.
    if (HasAttribute(*set, scheme::kAttrPosition))
      kind = SchemeBinding::kPosition;
    else if (HasAttribute(*set, scheme::kAttrBaseValue))
      kind = SchemeBinding::kBaseValue;
    else if (HasAttribute(*set, scheme::kAttrText))
      kind = SchemeBinding::kText;
    // Made at the first binding that has a key, so an element without one gets no group and its
    // attributes are left alone.
    if (!group)
      group = std::make_unique<ElementBindings>(element);
    auto binding = std::make_unique<SchemeBinding>(group.get(), set, kind, context().config_store,
                                                   context().event_manager);
    // The attribute holds both texts, split by ";", until Apply writes the current one over it, so
    // they have to be read before RefreshAll. A single text without ";" serves both positions.
    if (kind == SchemeBinding::kPosition) {
      std::string value = GetAttributeText(*set, scheme::kAttrPosition);
      std::string off = SplitFirst(&value, ";");
      std::string on = SplitFirst(&value, ";");
      binding->set_position_texts(std::move(off), std::move(on));
    }
    try {
      binding->link().Resolve(context().metrix_data, text);
    } catch (const std::exception& e) {
      // Unbound: the element shows НЕСуществующийТС.
      app::LogPrintf("Scheme: \"%s\" not bound (%s)", text.c_str(), e.what());
    }
    // Kept even when Resolve threw, so that its missing source counts in the state list. The order
    // matters too: the first binding supplies the current object on a press.
    group->bindings().push_back(std::move(binding));
    // Key -1 keeps an element out of the catalogue and id -1, below, out of element_map_; it is
    // bound all the same.
    if (key != -1 && store) {
      // Only objects that are there: a path such as TS.999 reads as an
      // object but names none.
      const model::RowRef object = store->ParseObjectPath(text);
      const model::ConfigTable* table = store->schema().FindTable(object.kind);
      if (!object.is_null() && table && table->FindRow(object.id))
        (*items)[object] = key;
    }
  }
  if (!group)
    return;
  // Runs once all bindings are in, so the first state list covers the whole group.
  group->RefreshAll();
  // The pointer stays good after the move below, since moving a unique_ptr leaves its object in
  // place. Of elements sharing an id the last one answers clicks; ShowObject walks groups_ and
  // sees them all.
  if (id != -1)
    element_map_[id] = group.get();
  groups_.push_back(std::move(group));
}

ElementBindings* SchemeView::GroupOf(const Element* element) const {
  if (!element || element->Id() == -1)
    return nullptr;
  auto found = element_map_.find(element->Id());
  return found == element_map_.end() ? nullptr : found->second;
}

void SchemeView::OnElementPressed(const scheme::SchemeEventArgs& args) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  OnElementEvent(args);
}
void SchemeView::OnElementContext(const scheme::SchemeEventArgs& args) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  OnElementEvent(args);
}

void SchemeView::OnElementEvent(const scheme::SchemeEventArgs& args) {
  // Only the loaded document's elements are ours.
  const Element* element = args.document() == document_ ? args.GetElement() : nullptr;
  ElementBindings* group = GroupOf(element);
  if (!group) {
    if (object_commands())
      object_commands()->Clear();
    return;
  }
  // Set before the menu opens, so that its commands act on this element's first item.
  if (!group->bindings().empty() && object_commands())
    object_commands()->SetFromRef(group->bindings().front()->link());
  if (args.ContextMenu() == 1) {
    // The menu's command may close the view: nothing of it is touched
    // after this.
    ShowContextMenu(kContextMenu, ui::Point{args.screen_x(), args.screen_y()}, 0);
  }
}

void SchemeView::OnElementActivated(const scheme::SchemeEventArgs& args) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const Element* element = args.document() == document_ ? args.GetElement() : nullptr;
  if (!element)
    return;
  if (ElementBindings* group = GroupOf(element)) {
    bool acknowledged = false;
    // Goes through the whole group, so one double-click acknowledges all its items with events.
    // The hyperlink then waits for a later double-click.
    for (const auto& binding : group->bindings()) {
      model::Item* source = binding->link().source();
      if (!source)
        continue;
      model::EventState* state = source->GetEventState(context().event_manager);
      if (state && state->has_events()) {
        source->AcknowledgeEvents(context().event_manager);
        acknowledged = true;
      }
    }
    if (acknowledged)
      return;
  }
  const std::string target = GetHyperlink(*element);
  if (target.empty())
    return;
  // The target comes from the scheme itself and becomes a window's path, so only a bare scheme
  // name goes on.
  if (!IsSchemeFileName(target)) {
    app::LogPrintf("Scheme hyperlink refused: %s", target.c_str());
    return;
  }
  PostOpenScheme(context().object_windows, target);
}

// Stops the component from following the link itself; links open through OnElementActivated, where
// acknowledging comes first and the name is checked.
void SchemeView::OnHyperlink(const std::u16string&, bool* follow) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  *follow = false;
}

bool SchemeView::ShowObject(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A later call before the load replaces the object kept here; false then means not marked yet,
  // not that the object is absent.
  if (!document_) {
    // Not loaded yet (the component comes with the window): marked after
    // the load.
    pending_object_ = object;
    return false;
  }
  // The first match in document order wins. The commands then get the element's first item, as
  // after a press, even if another of its bindings matched.
  for (const auto& group : groups_) {
    for (const auto& binding : group->bindings()) {
      if (client::GetItemRowRef(binding->link()) != object)
        continue;
      if (!group->element())
        return false;
      document_->MarkElement(group->element(), kMarkColor, 0);
      if (object_commands())
        object_commands()->SetFromRef(group->bindings().front()->link());
      return true;
    }
  }
  return false;
}

SchemeView* FindOpenSchemeView(const std::u16string& name) {
  const std::string narrow = base::WideToNarrow(name);
  for (SchemeView* view : OpenViews()) {
    // Goes by the loaded name: a view still waiting for its first load is not matched by the name
    // it was asked for.
    if (base::EqualsIgnoreCase(base::WideToNarrow(view->loaded_name()), narrow))
      return view;
  }
  return nullptr;
}

void OpenSchemeForObject(const model::ConfigStore* store, const app::SchemeIndex* catalog,
                         ObjectWindowSite* site, model::TableKind kind, int32_t id) {
  // A missing catalogue gives an empty list and so ends in the same warning as an unknown object.
  const auto schemes = catalog != nullptr ? catalog->FindSchemesHolding(kind, id)
                                          : std::vector<std::pair<std::u16string, int32_t>>();
  if (schemes.empty()) {
    char text[512];
    // snprintf cuts a long name to fit the 512 bytes, terminator included; the temporary string
    // lives until the call returns.
    std::snprintf(text, sizeof text, "Схема для объекта \"%s\" не найдена.",
                  model::GetObjectName(store, kind, id).c_str());
    app::ShowWarningBox(text, "Схема");
    return;
  }
  const std::u16string& name = schemes.front().first;
  app::ViewWindow* view = FindOpenSchemeView(name);
  if (view) {
    // Marked behind another tab the operator would never see it.
    if (site) site->ActivateView(view);
  } else {
    const app::WindowType* type = app::FindWindowType(SchemeView::kWindowType);
    if (!site || !type)
      return;
    app::WindowDescriptor descriptor(type);
    descriptor.path = base::WideToNarrow(name);
    view = site->OpenWindow(descriptor, true);
  }
  // A view just opened may have no document yet; ShowObject then keeps the object and LoadScheme
  // marks it after the load.
  if (view)
    view->ShowObject(model::RowRef{kind, id});
}

void OpenSchemeOfLink(const model::ConfigStore* store, const app::SchemeIndex* catalog,
                      ObjectWindowSite* site, const model::ItemLink& link) {
  const model::RowRef object = client::GetItemRowRef(link);
  if (!object.is_null()) OpenSchemeForObject(store, catalog, site, object.kind, object.id);
}

void RegisterSchemeView() {
  app::RegisterViewCreator(SchemeView::kWindowType, [](const app::ViewContext& context) {
    return std::make_unique<SchemeView>(context);
  });
}

}  // namespace views
