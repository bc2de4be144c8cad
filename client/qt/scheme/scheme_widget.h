// The scheme component on Qt: a widget that shows a scheme document (in a
// scroll area, at one pixel per page unit) with a toolbar and a status line
// that the owner may hide, and tells its subscribers of the operator's
// clicks: a press of the left button (25), of the right button (26, asking
// for the context menu), a double-click (18), then, for an element with a
// hyperlink, whether to follow it (11). A hyperlink that no subscriber
// takes over is followed here: a bare ".sde" name beside the loaded file;
// anything else opens nothing and is logged.
//
// Painting follows the document: a written attribute repaints its element's
// bounds only; elements with unacknowledged events blink with the blink
// timer it is given. Print asks for a file through the save-file
// prompt and writes a PDF.
//
// The widget is made by the component table of the widget host
// (RegisterSchemeComponent) and deleted by its container, later.
// Subscribers may delete the component's host from inside an event: the
// widget does not touch itself after an event once it is going.
//
// Thread contract: the user-interface thread.
#pragma once

#include <memory>
#include <set>
#include <string>

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include "client/app/blink_timer.h"
#include "client/scheme/scheme_component.h"
#include "common/base/sequence_checker.h"

class QLabel;
class QScrollArea;
class QToolBar;

namespace scheme {

// The name of the component in the widget host's table.
inline constexpr char kSchemeComponentName[] = "Scheme";

// Registers the scheme component with the widget host; once at start.
void RegisterSchemeComponent();

// The component of a widget the host made; null for another widget.
SchemeComponent* SchemeComponentOf(QWidget* widget);

class SchemeWidget : public QWidget, public SchemeComponent {
 public:
  explicit SchemeWidget(QWidget* parent = nullptr);
  ~SchemeWidget() override;

  // SchemeComponent:
  void Start(int32_t mode) override;
  void SetAmbient(const SchemeAmbient& ambient) override;
  bool IsToolbarShown() const override;
  void ShowToolbar(bool show) override;
  bool IsStatusBarShown() const override;
  void ShowStatusBar(bool show) override;
  void Print() override;
  void ShowOptions() override;
  std::shared_ptr<Document> GetDocument() const override { return document_; }
  void Load(const std::string& path) override;
  std::unique_ptr<SchemeSubscription> Subscribe(SchemeEvents* sink) override;

  // The timer the elements with unacknowledged events blink with (not
  // owned, outlives the widget); null, as at first: they do not blink.
  void SetBlinkTimer(app::BlinkTimer* blink);

  // Writes the PDF without asking; false (logged) when it cannot.
  bool PrintTo(const std::string& path);

  // The drawing surface (for tests: where clicks go, what is grabbed).
  QWidget* canvas() const;
  // The region painted since the last call (for tests).
  QRegion TakePaintedRegion();

 private:
  class Canvas;
  friend class Canvas;

  // From the canvas; the widget may be gone when they return false.
  bool Press(Element* element, bool right, QPoint screen);
  bool Activate(Element* element);

  Canvas* canvas_;
  QScrollArea* scroll_;
  QToolBar* toolbar_;
  QLabel* status_;
  std::shared_ptr<Document> document_;
  std::string folder_;  // of the loaded file, for hyperlinks
  std::shared_ptr<SchemeEventSinks> sinks_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace scheme
