// The scheme component: what shows a scheme document and tells its owner of
// the operator's clicks. The scheme view hosts one (made by name through the
// widget host's component table) and drives it through these operations
// only; the Qt widget in client/qt/scheme implements it.
//
// Events reach the sinks subscribed through Subscribe, in subscription
// order; the returned token unsubscribes when it goes (also after the
// component has gone). The event numbers are those the view's handlers are
// known by.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/scheme/scheme_document.h"
#include "common/base/sequence_checker.h"

namespace scheme {

enum SchemeEventId : int32_t {
  kEventHyperlink = 11,         // "follow this hyperlink yourself?"
  kEventElementActivated = 18,  // a double-click
  kEventElementPressed = 25,    // a press of the left button
  kEventElementContext = 26,    // a press of the right button
};

// The arguments of the element events. The document is held so that the
// element stays alive while a handler runs, even if it reloads.
class SchemeEventArgs {
 public:
  SchemeEventArgs(std::shared_ptr<Document> document, Element* element, int32_t context_menu,
                  int32_t screen_x = 0, int32_t screen_y = 0)
      : document_(std::move(document)), element_(element), context_menu_(context_menu),
        screen_x_(screen_x), screen_y_(screen_y) {}
  // 1 when the event asks for the context menu, else 0.
  int32_t ContextMenu() const { return context_menu_; }
  // The element the event concerns (the innermost under the mouse), or null.
  Element* GetElement() const { return element_; }
  const std::shared_ptr<Document>& document() const { return document_; }
  // Where the mouse was on the screen: where a context menu goes.
  int32_t screen_x() const { return screen_x_; }
  int32_t screen_y() const { return screen_y_; }

 private:
  std::shared_ptr<Document> document_;
  Element* element_;
  int32_t context_menu_;
  int32_t screen_x_;
  int32_t screen_y_;
};

// What the host tells the component of its surroundings.
struct SchemeAmbient {
  Rgb back_color = 0xFFFFFF;  // around the page
  Rgb fore_color = 0x000000;  // the status line's text
  std::u16string display_name = u"Схема";
};

class SchemeEvents {
 public:
  virtual ~SchemeEvents() = default;
  virtual void OnElementPressed(const SchemeEventArgs& /*args*/) {}
  virtual void OnElementContext(const SchemeEventArgs& /*args*/) {}
  virtual void OnElementActivated(const SchemeEventArgs& /*args*/) {}
  // Asked before the component follows a hyperlink itself; a sink that
  // follows hyperlinks on its own sets *follow to false. *follow starts
  // true.
  virtual void OnHyperlink(const std::u16string& /*target*/, bool* /*follow*/) {}
};

// Unsubscribes its sink when destroyed.
class SchemeSubscription {
 public:
  virtual ~SchemeSubscription() = default;
};

// The sinks of one component, shared with the tokens so that a token that
// outlives its component unsubscribes from nothing.
class SchemeEventSinks : public std::enable_shared_from_this<SchemeEventSinks> {
 public:
  std::unique_ptr<SchemeSubscription> Add(SchemeEvents* sink);
  // Calls `call` for each sink subscribed when the walk began and still
  // subscribed when its turn comes.
  void ForEach(const std::function<void(SchemeEvents*)>& call);
  bool empty() const { return sinks_.empty(); }

 private:
  class Token;
  void Remove(SchemeEvents* sink);
  std::vector<SchemeEvents*> sinks_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class SchemeComponent {
 public:
  virtual ~SchemeComponent() = default;

  // Called once after creation; `mode` 0 is the only one.
  virtual void Start(int32_t mode) = 0;
  // The host's colours and name; before Start.
  virtual void SetAmbient(const SchemeAmbient& ambient) = 0;
  virtual bool IsToolbarShown() const = 0;
  virtual void ShowToolbar(bool show) = 0;
  virtual bool IsStatusBarShown() const = 0;
  virtual void ShowStatusBar(bool show) = 0;
  // Prints the scheme (asks where to).
  virtual void Print() = 0;
  // Shows the component's options.
  virtual void ShowOptions() = 0;
  // The document of the loaded scheme; null when nothing is loaded.
  virtual std::shared_ptr<Document> GetDocument() const = 0;
  // Loads the scheme file at `path`; a file the loader refuses leaves no
  // document (logged).
  virtual void Load(const std::string& path) = 0;
  virtual std::unique_ptr<SchemeSubscription> Subscribe(SchemeEvents* sink) = 0;
};

}  // namespace scheme
