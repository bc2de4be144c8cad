/*
 * Shows a scheme document on a canvas inside a scroll area and turns mouse input into subscriber
 * events. Load hands the parsed document to the canvas, which observes it and answers a change by
 * invalidating the bounds of the element concerned; the drawing itself comes later, in paintEvent.
 * Presses and double-clicks are hit-tested on the canvas and passed to Press and Activate, which
 * call the subscribers and may end in another Load. The widget owns the document and the canvas
 * holds a plain pointer, so the canvas must be switched before the document is released.
 */
#include "client/qt/scheme/scheme_widget.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

#include "client/app/client_log.h"
#include "client/app/save_file_prompt.h"
#include "client/qt/activex_element.h"
#include "client/qt/scheme/scheme_renderer.h"
#include "client/scheme/scheme_format.h"
#include "client/scheme/scheme_look.h"
#include "common/base/file_path.h"
#include "common/base/string_util.h"

namespace scheme {
// Draws the document and listens to it and to the blink timer. Both are given this object's
// address, so the destructor has to withdraw it from each.
class SchemeWidget::Canvas : public QWidget, public DocumentObserver, public app::BlinkListener {
 public:
  explicit Canvas(SchemeWidget* owner) : QWidget(nullptr), owner_(owner) {
    // Without tracking, Qt sends move events only while a button is down, and the status line
    // follows the bare pointer.
    setMouseTracking(true);
    // Qt does not clear the background under an opaque widget, so paintEvent has to cover the
    // whole exposed area, even with no document.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  ~Canvas() override {
    if (blink_ != nullptr) blink_->RemoveListener(this);
    if (document_)
      document_->SetObserver(nullptr);
  }

  // Moves the canvas to another document, or to none. The previous one must still be alive,
  // because its observer is withdrawn first; a holder of it can then go on writing without
  // reaching this canvas.
  void SetDocument(Document* document) {
    if (document_)
      document_->SetObserver(nullptr);
    document_ = document;
    // These point into the previous document and would dangle once it is released.
    blinking_.clear();
    if (document_) {
      document_->SetObserver(this);
      const Page& page = *document_->GetPage();
      setFixedSize(static_cast<int>(page.width()), static_cast<int>(page.height()));
      // An element may be unacknowledged from the start, with no change notice to announce it.
      for (const Element* element : document_->AllElements()) {
        if (ElementStyle(*element).unacknowledged)
          blinking_.insert(element);
      }
    } else {
      setFixedSize(0, 0);
    }
    FollowBlink();
    update();
  }

  QRegion TakePainted() { return std::exchange(painted_, QRegion()); }

  void SetBlinkTimer(app::BlinkTimer* blink) {
    if (blink_ != nullptr) blink_->RemoveListener(this);
    blink_ = blink;
    FollowBlink();
    update();
  }

  // DocumentObserver:
  void OnElementChanged(const Element& element) override {
    if (ElementStyle(element).unacknowledged)
      blinking_.insert(&element);
    else
      blinking_.erase(&element);
    FollowBlink();
    update(ElementPaintBounds(element));
  }
  void OnMarkChanged(const Element* before, const Element* now) override {
    if (before)
      update(ElementPaintBounds(*before));
    if (now) {
      const QRect bounds = ElementPaintBounds(*now);
      update(bounds);
      // The margins are half the bounds plus 8, so the whole element comes into view with 8 pixels
      // to spare where there is room: bounds 60 wide give a margin of 38.
      if (auto* scroll = owner_->scroll_)
        scroll->ensureVisible(bounds.center().x(), bounds.center().y(), bounds.width() / 2 + 8,
                              bounds.height() / 2 + 8);
    }
  }

  // BlinkListener:
  void OnBlink(bool phase) override {
    blink_on_ = phase;
    for (const Element* element : blinking_)
      update(ElementPaintBounds(*element));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    painted_ += event->region();
    QPainter painter(this);
    if (!document_) {
      painter.fillRect(event->rect(), Qt::white);
      return;
    }
    PaintScheme(painter, *document_, QRectF(event->rect()), blink_on_);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (!document_ || (event->button() != Qt::LeftButton && event->button() != Qt::RightButton))
      return;
    // A null element reports a press on empty space. A subscriber may have destroyed the widget,
    // and this canvas with it, so nothing may follow the call.
    owner_->Press(ElementAt(*document_, event->position()), event->button() == Qt::RightButton,
                  event->globalPosition().toPoint());
  }

  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (!document_ || event->button() != Qt::LeftButton)
      return;
    owner_->Activate(ElementAt(*document_, event->position()));
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (!document_ || !owner_->status_->isVisible())
      return;
    const Element* element = ElementAt(*document_, event->position());
    // The title stands unless the first binding of the element under the pointer has a key
    // attribute, whose value then replaces it.
    QString text = ToQString(document_->Title());
    if (element && element->Bindings()) {
      if (const Attribute* key = element->Bindings()->Item(0)->Attributes()->Find(kAttrKey))
        text = ToQString(key->Value());
    }
    owner_->status_->setText(text);
  }

 private:
  // Brings the timer subscription in line with blinking_ and blink_, so it has to run after either
  // changes. The canvas listens only while at least one element blinks.
  void FollowBlink() {
    if (blink_ == nullptr) {
      blink_on_ = false;
    } else if (blinking_.empty()) {
      blink_->RemoveListener(this);
    } else {
      // Taking the current phase at once keeps a newly added element in step with those already
      // blinking.
      blink_on_ = blink_->phase();
      blink_->AddListener(this);
    }
  }

  SchemeWidget* const owner_;
  Document* document_ = nullptr;  // SchemeWidget::document_ holds it
  std::set<const Element*> blinking_;
  app::BlinkTimer* blink_ = nullptr;
  bool blink_on_ = false;
  QRegion painted_;
};

SchemeWidget::SchemeWidget(QWidget* parent)
    : QWidget(parent), sinks_(std::make_shared<SchemeEventSinks>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(this);
  QAction* print = toolbar_->addAction(QStringLiteral("Печать"));
  connect(print, &QAction::triggered, this, [this] { Print(); });
  QAction* options = toolbar_->addAction(QStringLiteral("Опции"));
  connect(options, &QAction::triggered, this, [this] { ShowOptions(); });
  layout->addWidget(toolbar_);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  canvas_ = new Canvas(this);
  scroll_->setWidget(canvas_);
  scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(scroll_, 1);
  status_ = new QLabel(this);
  status_->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(status_);
}

void SchemeWidget::SetBlinkTimer(app::BlinkTimer* blink) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  canvas_->SetBlinkTimer(blink);
}

SchemeWidget::~SchemeWidget() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The canvas (a child) goes after this body; it must not call back.
  canvas_->SetDocument(nullptr);
}

void SchemeWidget::Start(int32_t /*mode*/) {}

void SchemeWidget::SetAmbient(const SchemeAmbient& ambient) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QPalette palette = scroll_->palette();
  palette.setColor(QPalette::Window, ToColor(ambient.back_color));
  scroll_->setPalette(palette);
  scroll_->setAutoFillBackground(true);
  palette = status_->palette();
  palette.setColor(QPalette::WindowText, ToColor(ambient.fore_color));
  status_->setPalette(palette);
  setAccessibleName(ToQString(ambient.display_name));
}

bool SchemeWidget::IsToolbarShown() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // isHidden tells what was asked of the toolbar itself; isVisible would also be false while the
  // window around it is not shown.
  return !toolbar_->isHidden();
}
void SchemeWidget::ShowToolbar(bool show) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  toolbar_->setVisible(show);
}
bool SchemeWidget::IsStatusBarShown() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return !status_->isHidden();
}
void SchemeWidget::ShowStatusBar(bool show) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  status_->setVisible(show);
}

void SchemeWidget::Print() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!document_)
    return;
  app::SaveFileRequest request;
  std::u16string title = document_->Title();
  // An untitled document gives "scheme.pdf"; a title "A/B" ends as "A_B.pdf", since a separator
  // would turn part of the name into a folder.
  request.default_name = (title.empty() ? std::string("scheme") : base::WideToNarrow(title)) + ".pdf";
  for (char& c : request.default_name) {
    if (c == '/' || c == '\\')
      c = '_';
  }
  request.filters = {{"Документы PDF", "*.pdf"}};
  request.default_extension = "pdf";
  std::string path;
  if (!app::RunSaveFileDialog(request, &path))
    return;
  if (!PrintTo(path))
    app::ShowWarningBox("Не удалось записать файл " + path, "Печать");
}

bool SchemeWidget::PrintTo(const std::string& path) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!document_)
    return false;
  std::string error;
  if (PrintSchemeToPdf(*document_, path, &error))
    return true;
  app::LogPrintf("Scheme print to %s failed: %s", path.c_str(), error.c_str());
  return false;
}

void SchemeWidget::ShowOptions() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Опции"));
  auto* layout = new QVBoxLayout(dialog);
  auto* toolbar = new QCheckBox(QStringLiteral("Панель инструментов"), dialog);
  toolbar->setChecked(IsToolbarShown());
  // Connected after the state is set, so opening the dialog changes nothing. A toggle takes effect
  // at once, without a confirming button.
  connect(toolbar, &QCheckBox::toggled, this, [this](bool on) { ShowToolbar(on); });
  auto* status = new QCheckBox(QStringLiteral("Строка состояния"), dialog);
  status->setChecked(IsStatusBarShown());
  connect(status, &QCheckBox::toggled, this, [this](bool on) { ShowStatusBar(on); });
  layout->addWidget(toolbar);
  layout->addWidget(status);
  dialog->show();
}

void SchemeWidget::Load(const std::string& path) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string error;
  std::shared_ptr<Document> document = LoadSchemeFile(path, &error);
  if (!document)
    app::LogPrintf("Scheme %s refused: %s", path.c_str(), error.c_str());
  // A file the loader refuses leaves no document, as the owner expects.
  canvas_->SetDocument(document.get());
  // Only now may the old document go: SetDocument has just withdrawn the observer from it through
  // the canvas's plain pointer.
  document_ = std::move(document);
  folder_ = base::ParentDirectory(path);
  status_->setText(document_ ? ToQString(document_->Title()) : QString());
}

std::unique_ptr<SchemeSubscription> SchemeWidget::Subscribe(SchemeEvents* sink) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return sinks_->Add(sink);
}

bool SchemeWidget::Press(Element* element, bool right, QPoint screen) {
  // QPointer turns null when the widget is destroyed, so the result can be told without touching a
  // member.
  QPointer<SchemeWidget> alive(this);
  const SchemeEventArgs args(document_, element, right ? 1 : 0, screen.x(), screen.y());
  // The copy keeps the subscriber list alive through ForEach even if one of the subscribers
  // deletes this widget.
  auto sinks = sinks_;
  sinks->ForEach([&](SchemeEvents* sink) {
    if (right)
      sink->OnElementContext(args);
    else
      sink->OnElementPressed(args);
  });
  return alive;
}

bool SchemeWidget::Activate(Element* element) {
  QPointer<SchemeWidget> alive(this);
  const SchemeEventArgs args(document_, element, 0);
  auto sinks = sinks_;
  sinks->ForEach([&](SchemeEvents* sink) { sink->OnElementActivated(args); });
  // A double-click on empty space ends here: the event is sent, but there is no link to look for.
  if (!alive || !element)
    return alive;
  const Attribute* link = element->Attributes()->Find(kAttrHyperlink);
  if (!link || !link->IsHyperlink())
    return true;
  const std::u16string target = link->HyperlinkTarget(1);
  // Starts true, so with no subscriber the link is followed. Each subscriber may overwrite it, and
  // the last one to write decides.
  bool follow = true;
  sinks->ForEach([&](SchemeEvents* sink) { sink->OnHyperlink(target, &follow); });
  if (!alive || !follow)
    return alive;
  const std::string name = base::WideToNarrow(target);
  // The name is joined to folder_ below, so one such as "../x.sde" has to be stopped here.
  if (!IsSchemeFileName(name)) {  // only a scheme beside this one
    app::LogPrintf("Scheme hyperlink refused: %s", name.c_str());
    return true;
  }
  Load(base::JoinPath(folder_, name));
  return true;
}

QWidget* SchemeWidget::canvas() const { return canvas_; }

QRegion SchemeWidget::TakePaintedRegion() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return canvas_->TakePainted();
}

void RegisterSchemeComponent() {
  ui::RegisterComponent(kSchemeComponentName,
                        [](QWidget* parent) -> QWidget* { return new SchemeWidget(parent); });
}

SchemeComponent* SchemeComponentOf(QWidget* widget) {
  return dynamic_cast<SchemeWidget*>(widget);
}

}  // namespace scheme
