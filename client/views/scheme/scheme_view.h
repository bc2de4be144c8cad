// The scheme view (window type 150 "Scheme"): shows one scheme of the
// folder "public" through the scheme component, binds every binding of its
// elements to a live item and writes the item's state into the element's
// attributes — "положение" (the position text of a TS), "текст" (the value
// text), "значение_базовое" (the value as a number) — and the element's
// state list "композитный_стиль" (НЕСуществующийТС for an unbound binding,
// BadQuality, НеКвитировано). An attribute is written only when what it
// shows changes. After each load the scheme catalogue learns the scheme's
// title and the objects bound to it.
//
// The operator's clicks: a press or right press on a bound element makes
// its first item the current object of the view's commands (the right
// press opens menu 230 with them); a press elsewhere clears it. A
// double-click acknowledges the element's items with unacknowledged
// events, or else opens the scheme its hyperlink names, after the event.
//
// Names: the view's scheme (the descriptor's path), hyperlinks and the
// catalogue's names are bare ".sde" names; anything else opens nothing and
// is logged.
//
// Ownership: the view owns its host element, the bindings and a share of
// the loaded document (so no element it holds dangles across a reload);
// the component belongs to the host element. The groups and the element
// map are dropped whenever the component goes.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/command_ids.h"
#include "client/app/scheme_index.h"
#include "client/app/view_window.h"
#include "client/scheme/scheme_component.h"
#include "client/views/scheme/scheme_host.h"
#include "common/base/sequence_checker.h"
#include "common/model/item.h"

namespace views {

class ElementBindings;

// Flags of a binding and bits of an element's state.
inline constexpr int32_t kBindingNoSource = 1;
inline constexpr int32_t kBindingUnacknowledged = 4;
inline constexpr int32_t kBindingBadQuality = 8;
// Quality bits that make a value bad for the scheme.
inline constexpr uint32_t kSchemeBadQuality = 0x2E1;

class SchemeBinding : public model::ItemLinkListener {
 public:
  enum Kind : int32_t { kNone = 0, kPosition = 1, kText = 2, kBaseValue = 3 };

  // A text binding's value is formatted by `store` (not owned, may be null);
  // `events` (not owned; null: none) holds the item's active events.
  SchemeBinding(ElementBindings* group, scheme::AttributeSet* attributes, Kind kind,
                const model::ConfigStore* store, const model::EventManager* events);
  ~SchemeBinding() override;

  // Reads the item's state into state, text, value and flags.
  void Refresh();
  // Writes what changed (everything when forced) into the attributes, then,
  // unless forced, the element's state list.
  void Apply(bool forced);

  Kind kind() const { return kind_; }
  model::ItemLink& link() { return link_; }
  const model::ItemLink& link() const { return link_; }
  int32_t flags() const { return flags_; }
  const std::string& position_text(int state) const { return position_texts_[state]; }
  void set_position_texts(std::string off, std::string on);

  // ItemLinkListener:
  void OnSourceClosed(model::ItemLink* link) override;
  void OnState(model::ItemLink* link, model::EventState* state) override;
  void OnChange(model::ItemLink* link, uint32_t mask) override;

 private:
  void Update();

  ElementBindings* const group_;
  scheme::AttributeSet* const attributes_;
  const Kind kind_;
  const model::ConfigStore* const store_;
  const model::EventManager* const events_;
  model::ItemLink link_;
  std::string position_texts_[2];
  uint8_t state_ = 0;
  std::string text_;
  double value_ = 0;
  int32_t flags_ = 0;
  uint8_t applied_state_ = 0;
  std::string applied_text_;
  double applied_value_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

class ElementBindings {
 public:
  explicit ElementBindings(scheme::Element* element) : element_(element) {}
  ElementBindings(const ElementBindings&) = delete;
  ElementBindings& operator=(const ElementBindings&) = delete;

  void RefreshAll();
  // Writes the state list when the bindings' flags changed (always when
  // forced).
  void UpdateState(bool forced);

  scheme::Element* element() const { return element_; }
  std::vector<std::unique_ptr<SchemeBinding>>& bindings() { return bindings_; }
  const std::vector<std::unique_ptr<SchemeBinding>>& bindings() const { return bindings_; }
  int32_t state() const { return state_; }

 private:
  scheme::Element* const element_;
  std::vector<std::unique_ptr<SchemeBinding>> bindings_;
  int32_t state_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The state list of the flags: "[" names "," ... "]".
std::u16string CompositeStyleText(int32_t flags);
// The text up to the first of the delimiters, taken off the front of *text
// with the delimiters after it; the whole text (nothing taken) when it has
// no delimiter.
std::string SplitFirst(std::string* text, std::string_view delimiters);

class SchemeView : public app::ViewWindow,
                   public SchemeHostClient,
                   public scheme::SchemeEvents {
 public:
  static constexpr int32_t kWindowType = 150;
  static constexpr int32_t kContextMenu = 230;
  // The colour of the mark ShowObject puts on an element (0xRRGGBB).
  static constexpr scheme::Rgb kMarkColor = 0x00FF00;

  explicit SchemeView(const app::ViewContext& context);
  ~SchemeView() override;

  // ViewWindow:
  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandEnabled(int32_t command_id) override;
  bool IsCommandChecked(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  bool ShowObject(model::RowRef object) override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  // SchemeHostClient:
  void OnSchemeComponentCreated(scheme::SchemeComponent* component) override;
  void OnSchemeComponentReleased() override;

  // SchemeEvents:
  void OnElementPressed(const scheme::SchemeEventArgs& args) override;
  void OnElementContext(const scheme::SchemeEventArgs& args) override;
  void OnElementActivated(const scheme::SchemeEventArgs& args) override;
  void OnHyperlink(const std::u16string& target, bool* follow) override;

  // Loads the scheme of that name from the folder "public" and binds it.
  void LoadScheme(const std::u16string& name);

  const std::u16string& loaded_name() const { return loaded_name_; }
  const std::u16string& requested_name() const { return requested_name_; }
  scheme::SchemeComponent* component() const { return component_; }
  const std::shared_ptr<scheme::Document>& document() const { return document_; }
  const std::vector<std::unique_ptr<ElementBindings>>& groups() const { return groups_; }

 private:
  void ReleaseBindings();
  void ScanDocument(const std::u16string& name);
  void ProcessElement(scheme::Element* element, std::map<model::RowRef, int32_t>* items);
  void OnElementEvent(const scheme::SchemeEventArgs& args);
  ElementBindings* GroupOf(const scheme::Element* element) const;

  scheme::SchemeComponent* component_ = nullptr;  // the host element's
  std::unique_ptr<scheme::SchemeSubscription> subscription_;
  std::shared_ptr<scheme::Document> document_;
  std::u16string loaded_name_;
  std::u16string requested_name_;
  std::vector<std::unique_ptr<ElementBindings>> groups_;
  std::map<int32_t, ElementBindings*> element_map_;
  // An object to mark once the scheme is loaded (ShowObject came first).
  model::RowRef pending_object_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The first scheme view whose loaded scheme has the name (without regard
// to case); null when none.
SchemeView* FindOpenSchemeView(const std::u16string& name);

// Opens (or finds) the first scheme, in name order, that the catalogue
// knows to show the object and marks its element, in the site (null:
// nothing opens); a warning box, naming the object from `store`, when none
// is known (or no catalogue).
void OpenSchemeForObject(const model::ConfigStore* store, const app::SchemeIndex* catalog,
                         app::ObjectWindowSite* site, model::TableKind kind, int32_t id);

// OpenSchemeForObject of the link's row; nothing for a link without one.
// The program puts it behind the scheme command (the object commands'
// parts).
void OpenSchemeOfLink(const model::ConfigStore* store, const app::SchemeIndex* catalog,
                      app::ObjectWindowSite* site, const model::ItemLink& link);

// Registers the view with the view factory; once at start.
void RegisterSchemeView();

}  // namespace views
