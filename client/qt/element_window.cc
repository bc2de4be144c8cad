#include "client/qt/element_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyleHints>
#include <QToolTip>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

#include "client/qt/canvas.h"
#include "client/qt/key_message.h"
#include "client/qt/widget_window.h"
#include "client/ui/data_object.h"
#include "client/ui/drop_target.h"
#include "client/ui/focus_tracker.h"
#include "client/ui/root_element.h"
#include "client/ui/tooltip_text.h"

namespace ui {

namespace {

// Carries a data object through Qt's drag: the client's formats under
// their MIME types for other processes, and the object itself for drops
// into this process.
class ElementMimeData : public QMimeData {
 public:
  explicit ElementMimeData(base::RefPtr<DataObject> data) : data_(std::move(data)) {
    for (const std::string& format : data_->Formats()) {
      std::vector<uint8_t> bytes;
      if (!data_->GetData(format, &bytes)) continue;
      setData(QString::fromStdString(MimeTypeOfFormat(format)),
              QByteArray(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<qsizetype>(bytes.size())));
    }
  }
  const base::RefPtr<DataObject>& data() const { return data_; }

 private:
  base::RefPtr<DataObject> data_;
};

// The data of a drop: our own object when the drag started in this
// process, else the client's formats copied out, each within the limit.
base::RefPtr<DataObject> DataObjectFromMime(const QMimeData* mime) {
  if (!mime) return DataObject::Create();
  if (auto* own = dynamic_cast<const ElementMimeData*>(mime)) return own->data();
  base::RefPtr<DataObject> data = DataObject::Create();
  for (std::string_view format : ClientFormats()) {
    const QString type = QString::fromStdString(MimeTypeOfFormat(format));
    if (!mime->hasFormat(type)) continue;
    const QByteArray bytes = mime->data(type);
    if (static_cast<size_t>(bytes.size()) > kMaxDataObjectBytes) continue;
    data->SetData(format, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  return data;
}

Qt::DropAction ToDropAction(uint32_t effect) {
  if (effect & kDropMove) return Qt::MoveAction;
  if (effect & kDropCopy) return Qt::CopyAction;
  if (effect & kDropLink) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

QCursor ToQCursor(Cursor cursor) {
  switch (cursor) {
    case Cursor::kSizeWestEast:
      return QCursor(Qt::SizeHorCursor);
    case Cursor::kSizeNorthSouth:
      return QCursor(Qt::SizeVerCursor);
    case Cursor::kWait:
      return QCursor(Qt::WaitCursor);
    case Cursor::kColumnSelect:
    case Cursor::kRowSelect:
    case Cursor::kCellSelect:
    case Cursor::kFillHandle: {
      const int id = static_cast<int>(cursor);
      const QPixmap picture(QString(":/cursors/%1.png").arg(id));
      if (picture.isNull()) return QCursor(Qt::CrossCursor);
      // The hot spots: the tips of the arrows, the centres of the crosses.
      const int hot_x = cursor == Cursor::kRowSelect ? picture.width() - 1 : picture.width() / 2;
      const int hot_y =
          cursor == Cursor::kColumnSelect ? picture.height() - 1 : picture.height() / 2;
      return QCursor(picture, hot_x, hot_y);
    }
    default:
      return QCursor(Qt::ArrowCursor);
  }
}

uint32_t WheelModifiers(const QWheelEvent& event) {
  uint32_t flags = 0;
  if (event.modifiers() & Qt::ShiftModifier) flags |= kWheelShift;
  if (event.modifiers() & Qt::ControlModifier) flags |= kWheelControl;
  if (event.buttons() & Qt::BackButton) flags |= kWheelExtraButton;
  return flags;
}

uint32_t ButtonFlag(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return kLeftButton;
    case Qt::RightButton:
      return kRightButton;
    case Qt::MiddleButton:
      return kMiddleButton;
    default:
      return 0;
  }
}

}  // namespace

// The Qt side of the window. It holds a link to its owner that the owner
// clears when it goes, and checks it after every call that may run the
// owner's code (which may destroy the owner).
class ElementWindow::HostWidget : public QWidget {
 public:
  HostWidget(ElementWindow* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    qApp->installEventFilter(this);
  }
  ~HostWidget() override { qApp->removeEventFilter(this); }

  void Disown() { owner_ = nullptr; }
  QImage& buffer() { return buffer_; }

  bool event(QEvent* event) override {
    WidgetWindow::HandlerScope scope(this);
    switch (event->type()) {
      case QEvent::ToolTip:
        ShowTooltip(static_cast<QHelpEvent*>(event));
        return true;
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
        return Touch(static_cast<QTouchEvent*>(event));
      default:
        return QWidget::event(event);
    }
  }

  // A modal window or a pop-up that opens while an element holds the mouse
  // takes the mouse away. The pointer entering a widget hosted in the tree
  // (a text box, a component) leaves the element below it, though Qt tells
  // the host nothing.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Enter && owner_ && watched != this && watched->isWidgetType() &&
        isAncestorOf(static_cast<QWidget*>(watched))) {
      owner_->OnMouse(MouseEvent{MouseEvent::kLeave, 0, 0, 0});
      return false;
    }
    if (event->type() == QEvent::Show && owner_ && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow() && widget != window() &&
          (widget->isModal() || widget->windowType() == Qt::Popup)) {
        owner_->MouseTakenAway();
      }
    }
    return false;
  }

  bool focusNextPrevChild(bool) override { return false; }  // Tab is a key

  void resizeEvent(QResizeEvent*) override {
    if (owner_) owner_->OnSize(Size{width(), height()});
  }

  // Paints the area of the tree into the back buffer; false when there is
  // no buffer (an empty window).
  bool PaintBuffer(const QRect& area) {
    if (buffer_.size() != size()) buffer_ = QImage(size(), QImage::Format_RGB32);
    if (buffer_.isNull() || area.isEmpty()) return false;
    ImageCanvas canvas(&buffer_);
    const Rect rect{area.x(), area.y(), area.width(), area.height()};
    canvas.IntersectClip(rect);
    canvas.FillRectColor(rect, SystemColor(kColorWindow));
    if (owner_) owner_->OnPaint(canvas);
    return true;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect area = event->rect();
    if (!PaintBuffer(area)) return;
    QPainter painter(this);
    painter.drawImage(area, buffer_, area);
  }

  void mousePressEvent(QMouseEvent* event) override { Button(event, MouseEvent::kDown, false); }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    Button(event, MouseEvent::kDown, true);
  }
  void mouseReleaseEvent(QMouseEvent* event) override { Button(event, MouseEvent::kUp, false); }

  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint p = event->position().toPoint();
    RelayTooltip(p, true);
    if (!owner_) return;
    // The button that held the mouse went up where we did not see it.
    if (owner_->captured_ && event->buttons() == Qt::NoButton) owner_->OnCaptureLost();
    if (owner_) owner_->OnMouse(MouseEvent{MouseEvent::kMove, p.x(), p.y(), 0});
  }

  void leaveEvent(QEvent*) override {
    if (owner_) owner_->OnMouse(MouseEvent{MouseEvent::kLeave, 0, 0, 0});
  }

  void wheelEvent(QWheelEvent* event) override {
    // Horizontal wheels and wheels no element takes stop here, as on a
    // window without scroll bars.
    event->accept();
    const int delta = event->angleDelta().y();
    if (!owner_ || delta == 0) return;
    const QPoint global = event->globalPosition().toPoint();
    MouseEvent wheel{MouseEvent::kWheel, global.x(), global.y(), WheelModifiers(*event)};
    wheel.wheel_delta = delta;
    owner_->OnMouse(wheel);
  }

  void keyPressEvent(QKeyEvent* event) override {
    const KeyMessage message = KeyMessageFromEvent(*event, this);
    // System keys (Alt+letter, F10) go on to the frame's menu handling.
    if (message.system) {
      event->ignore();
      return;
    }
    bool handled = false;
    if (owner_ && message.key != 0)
      handled = owner_->OnKey(KeyEvent{KeyEvent::kKeyDown, message.key});
    // Then the characters it types, one code point at a time.
    const QString text = event->text();
    for (char32_t c : text.toStdU32String()) {
      if (!owner_ || c == 0x7F) continue;
      handled = owner_->OnKey(KeyEvent{KeyEvent::kChar, static_cast<uint32_t>(c)}) || handled;
    }
    if (!handled) event->ignore();
  }

  void focusInEvent(QFocusEvent*) override {
    if (owner_) owner_->OnSetFocus();
  }
  void focusOutEvent(QFocusEvent*) override {
    if (owner_) owner_->OnKillFocus();
  }

  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the window stays; the owner decides
    if (owner_) owner_->OnClose();
  }

  void contextMenuEvent(QContextMenuEvent* event) override { event->accept(); }

  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!owner_) return;
    owner_->drop_target_->DragEnter(DataObjectFromMime(event->mimeData()));
    // Accepted so that the moves come; the elements hear of the drag with
    // the first of them.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
  }

  void dragMoveEvent(QDragMoveEvent* event) override {
    if (owner_) Answer(event, owner_->drop_target_->DragOver(PointOf(event)));
  }

  void dragLeaveEvent(QDragLeaveEvent*) override {
    if (owner_) owner_->drop_target_->DragLeave();
  }

  void dropEvent(QDropEvent* event) override {
    if (owner_) Answer(event, owner_->drop_target_->Drop(PointOf(event)));
  }

 private:
  static Point PointOf(const QDropEvent* event) {
    const QPoint p = event->position().toPoint();
    return Point{p.x(), p.y()};
  }
  // Hands the elements' effect bits back to the drag.
  static void Answer(QDropEvent* event, uint32_t effect) {
    const Qt::DropAction action = ToDropAction(effect);
    event->setDropAction(action);
    if (action == Qt::IgnoreAction) {
      event->ignore();
    } else {
      event->accept();
    }
  }

  void Button(QMouseEvent* event, int32_t kind, bool double_click) {
    const QPoint p = event->position().toPoint();
    RelayTooltip(p, false);
    uint32_t flags = ButtonFlag(event->button());
    // A middle double click is not one of ours; its press is not repeated.
    if (flags == 0 || (double_click && flags == kMiddleButton) || !owner_) return;
    if (double_click) flags |= kDoubleClick;
    owner_->OnMouse(MouseEvent{kind, p.x(), p.y(), flags});
  }

  // A touch that no element takes as a gesture is left to Qt, which makes
  // mouse events of it: a tap becomes a click at its point.
  bool Touch(QTouchEvent* event) {
    if (!owner_ || event->points().isEmpty()) return false;
    const QPoint p = event->points().front().position().toPoint();
    auto send = [&](int32_t code) {
      return owner_ ? owner_->OnGesture(GestureEvent{code, p.x(), p.y()}) : 0;
    };
    switch (event->type()) {
      case QEvent::TouchBegin: {
        const bool taken = send(GestureEvent::kBegin) != 0;
        if (send(GestureEvent::kPanBegin) == 0 && !taken) {
          event->ignore();
          return false;
        }
        break;
      }
      case QEvent::TouchUpdate:
        send(GestureEvent::kPanMove);
        break;
      default:
        send(GestureEvent::kPanEnd);
        send(GestureEvent::kEnd);
        break;
    }
    event->accept();
    return true;
  }

  // The tooltip follows the element under the pointer: it hides when the
  // pointer moves to another element or the element's text changes.
  void RelayTooltip(QPoint p, bool move) {
    if (move && p == tip_position_) return;
    tip_position_ = p;
    if (!owner_) return;
    Element* under = owner_->root_->ChildAt(p.x(), p.y());
    if (under == owner_->root_.get()) under = nullptr;
    Element* remembered = tip_element_.get();
    if (remembered && !owner_->root_->HasDescendant(remembered)) remembered = nullptr;
    if (under != remembered) {
      QToolTip::hideText();
      tip_element_ = Element::WeakRef(under);
      return;
    }
    if (!under) return;
    const std::u16string text = TooltipAt(under, p);
    if (text != tip_text_) {
      const bool shown = QToolTip::isVisible();
      QToolTip::hideText();
      tip_text_ = text;
      if (!text.empty() && shown) ShowText(mapToGlobal(p));
    }
  }

  std::u16string TooltipAt(Element* element, QPoint p) {
    Point point{p.x(), p.y()};
    Element::MapToAncestor(owner_->root_.get(), &point, element);
    return element->GetTooltip(point);
  }

  void ShowTooltip(QHelpEvent* event) {
    Element* element = nullptr;
    if (owner_) {
      element = owner_->root_->ChildAt(tip_position_.x(), tip_position_.y());
      if (element == owner_->root_.get()) element = nullptr;
    }
    tip_text_ = element ? TooltipAt(element, tip_position_) : std::u16string();
    if (tip_text_.empty()) {
      QToolTip::hideText();
      event->ignore();
      return;
    }
    ShowText(event->globalPos());
  }

  void ShowText(QPoint global) {
    const std::u16string cut = CutTooltipText(tip_text_);
    QToolTip::showText(global, QString::fromStdU16String(cut), this);
  }

  ElementWindow* owner_;
  QImage buffer_;
  QPoint tip_position_{-1, -1};
  Element::WeakRef tip_element_;
  std::u16string tip_text_;
};

ElementWindow::ElementWindow()
    : focus_tracker_(std::make_unique<FocusTracker>()),
      root_(std::make_unique<RootElement>(this)),
      drop_target_(std::make_unique<ElementDropTarget>(root_.get())) {
  root_->set_owned_by_parent(false);
}

ElementWindow::~ElementWindow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  // The tree first: window elements take their widgets along while the
  // host still exists.
  if (host_) host_->Disown();
  drop_target_->Revoke();
  root_.reset();
  host_window_.reset();  // destroys the host widget (later, from its own handler)
  host_ = nullptr;
}

void ElementWindow::Create(QWidget* parent) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (host_) return;
  SetDragDistance(QGuiApplication::styleHints()->startDragDistance());
  host_ = new HostWidget(this, parent);
  host_->setGeometry(0, 0, 0, 0);
  host_window_ = std::make_unique<WidgetWindow>(host_, true);
  host_window_->set_gone_callback([this] {
    // Destroyed with its parent: nothing of ours may reach it any more.
    host_ = nullptr;
  });
  if (parent) host_->show();
  OnCreate();
}

QWidget* ElementWindow::widget() const { return host_; }

const QImage& ElementWindow::back_buffer() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  static const QImage empty;
  return host_ ? host_->buffer() : empty;
}

void ElementWindow::Place(const Rect& bounds) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!host_) return;
  host_->setGeometry(bounds.x, bounds.y, bounds.width, bounds.height);
  host_->show();
}

void ElementWindow::Show(const Size& size, std::string_view title) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!host_) return;
  host_->setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
  host_->resize(size.width, size.height);
  host_->show();
}

void ElementWindow::PaintBackBuffer(const Rect& area) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (host_) host_->PaintBuffer(QRect(area.x, area.y, area.width, area.height));
}

void ElementWindow::SetContent(Element* element) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  root_->EnsureChild(element);
  root_->Layout();
}

NativeWindow* ElementWindow::GetNativeWindow() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return host_ ? host_window_.get() : nullptr;
}

void ElementWindow::InvalidateHostRect(const Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (host_ && !rect.IsEmpty()) host_->update(rect.x, rect.y, rect.width, rect.height);
}

void ElementWindow::InvalidateHost() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (host_) host_->update();
}

Point ElementWindow::HostToScreen(Point point) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!host_) return point;
  const QPoint p = host_->mapToGlobal(QPoint(point.x, point.y));
  return Point{p.x(), p.y()};
}

Point ElementWindow::ScreenToHost(Point point) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!host_) return point;
  const QPoint p = host_->mapFromGlobal(QPoint(point.x, point.y));
  return Point{p.x(), p.y()};
}

void ElementWindow::SetCursorShape(Cursor cursor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (cursor == cursor_) return;
  cursor_ = cursor;
  if (host_) host_->setCursor(ToQCursor(cursor));
}

void ElementWindow::DoDragDrop(DataObject* data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!host_) return;
  base::WeakPtr<ElementWindow> alive = weak_factory_.GetWeakPtr();
  QPointer<QDrag> drag = new QDrag(host_);
  drag->setMimeData(new ElementMimeData(base::RefPtr<DataObject>(data)));
  drag->exec(Qt::MoveAction);
  if (drag) drag->deleteLater();
  // The drag ran a loop of its own: this window may be gone. The drag took
  // the mouse; no element holds it any more.
  if (!alive) return;
  OnCaptureLost();
}

void ElementWindow::MouseTakenAway() {
  if (in_mouse_down_) mouse_taken_ = true;
  if (captured_) OnCaptureLost();
}

void ElementWindow::OnSize(Size size) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  root_->SetBounds(Rect{0, 0, size.width, size.height});
}

void ElementWindow::OnSetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  root_->OnFocus();
}

bool ElementWindow::OnMouse(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (event.kind) {
    case MouseEvent::kDown: {
      mouse_taken_ = false;
      in_mouse_down_ = true;
      base::WeakPtr<ElementWindow> alive = weak_factory_.GetWeakPtr();
      const bool took = root_->OnMouseDown(event);
      if (!alive) return took;
      in_mouse_down_ = false;
      if (took && mouse_taken_) {
        // A box or a menu opened meanwhile and had the button-up.
        root_->ForgetPressed();
      } else if (took && !captured_) {
        captured_ = true;
        press_ = Point{event.x, event.y};
      }
      return took;
    }
    case MouseEvent::kDrag:
    case MouseEvent::kMove:
      if (captured_) {
        root_->OnMouseDrag(
            MouseEvent{MouseEvent::kDrag, event.x, event.y, 0, press_.x, press_.y});
      } else {
        root_->OnMouseMove(event);
      }
      return false;
    case MouseEvent::kUp:
      captured_ = false;
      root_->OnMouseUp(event);
      return false;
    case MouseEvent::kLeave:
      root_->OnMouseLeave();
      return false;
    case MouseEvent::kWheel:
      return root_->OnMouseWheel(event);
    default:
      return false;
  }
}

int32_t ElementWindow::OnGesture(const GestureEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return root_->OnGesture(event);
}

void ElementWindow::OnCaptureLost() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!captured_) return;
  captured_ = false;
  root_->ForgetPressed();
}

bool ElementWindow::OnKey(const KeyEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (event.kind == KeyEvent::kKeyDown) return root_->OnKeyDown(event.code);
  if (event.kind == KeyEvent::kChar) return root_->OnChar(event.code);
  return false;
}

void ElementWindow::OnPaint(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  root_->Paint(canvas);
}

void ElementWindow::OnClose() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (listener_) listener_->OnClose();
}

bool ElementWindow::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return listener_ && listener_->OnCommand(command_id);
}

}  // namespace ui
