/*
 * Edits a grid cell in place through a Qt text box, in the list modes with a drop-down list of
 * suggestions. The box turns keys, clicks and focus changes into calls on the element, which ends
 * the edit through its listener or hands Tab and the arrow keys to its parent, the grid. While
 * list_ is set the list is open, and Enter, Up and Down act on it instead. Ending an edit may
 * destroy the element, so that call comes last on each path. The box is cut off from the element
 * before its window is detached.
 */
#include "client/qt/controls/cell_editor.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "client/qt/widget_window.h"
#include "client/ui/focus_tracker.h"
#include "client/ui/key_codes.h"
#include "client/ui/theme_painter.h"

namespace ui {

// The text box: the keys the grid needs, the drop button in the list modes.
class CellEditorElement::Box : public QLineEdit {
 public:
  Box(CellEditorElement* element, QWidget* parent) : QLineEdit(parent), element_(element) {
    setFrame(false);
    // Keeps the text clear of the button. The height is still provisional here, so resizeEvent
    // works the margin out again.
    if (element_->mode_ != kText) setTextMargins(0, 0, ButtonWidth(), 0);
  }
  // From here on the box is a plain line edit: its handlers check element_, directly or through
  // HasButton, before they use it.
  void Disown() { element_ = nullptr; }
  int ButtonWidth() const { return height() + 4; }
  // The button sits at the right edge: in a box 100 wide and 20 high it is 24 wide and starts at x
  // = 76.
  QRect ButtonRect() const { return QRect(width() - ButtonWidth(), 0, ButtonWidth(), height()); }
  bool HasButton() const { return element_ && element_->mode_ != kText; }

 protected:
  bool event(QEvent* event) override {
    WidgetWindow::HandlerScope scope(this);
    // Tab and Shift+Tab end the edit and move on in the grid, as in a
    // sheet; Qt would pass the focus on to the next widget instead.
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
      // Calls the handler directly, because QWidget would use Tab for the focus chain before
      // keyPressEvent saw it. Shift+Tab arrives as Backtab; with Ctrl or Alt held the key takes
      // Qt's usual way.
      if (tab && (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
        keyPressEvent(key);
        return true;
      }
    }
    return QLineEdit::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    if (HasButton()) setTextMargins(0, 0, ButtonWidth(), 0);
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    if (!element_) return;
    // Keeps the host's own focus tracker in step when Qt gives the box the focus, for example by a
    // click.
    if (HostWindow* host = element_->GetHost()) host->GetFocusTracker()->SetFocus(element_);
  }
  void keyPressEvent(QKeyEvent* event) override {
    event->accept();
    if (element_ && element_->HandleKey(event->key())) return;  // the element may be gone
    QLineEdit::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    if (!HasButton()) return;
    QPainter painter(this);
    const QRect r = ButtonRect();
    const QColor face = QColor(0xF0, 0xF0, 0xF0);
    painter.fillRect(r, face);
    painter.setPen(pressed_ ? QColor(0x80, 0x80, 0x80) : QColor(0xA0, 0xA0, 0xA0));
    // drawRect with a pen reaches one pixel past the width and height, hence the -1.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    const int cx = r.center().x() + (pressed_ ? 1 : 0);
    const int cy = r.center().y() + (pressed_ ? 1 : 0);
    const QPoint arrow[3] = {QPoint(cx - 4, cy - 2), QPoint(cx + 4, cy - 2), QPoint(cx, cy + 2)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(arrow, 3);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (HasButton()) {
      setCursor(ButtonRect().contains(event->position().toPoint()) ? Qt::ArrowCursor
                                                                    : Qt::IBeamCursor);
    }
    // After a press on the button, dragging must not select text in the box.
    if (!captured_) QLineEdit::mouseMoveEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (HasButton() && event->button() == Qt::LeftButton &&
        ButtonRect().contains(event->position().toPoint())) {
      // The press is not passed on, so the caret and the selection stay as they were. captured_
      // makes the matching release be swallowed too, wherever the pointer is by then.
      captured_ = true;
      pressed_ = true;
      update(ButtonRect());
      element_->ToggleList();
      return;
    }
    QLineEdit::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (captured_) {
      captured_ = false;
      pressed_ = false;
      update(ButtonRect());
      return;
    }
    QLineEdit::mouseReleaseEvent(event);
  }

 private:
  CellEditorElement* element_;
  bool pressed_ = false;
  bool captured_ = false;
};

CellEditorElement::CellEditorElement() { set_border(false); }

CellEditorElement::~CellEditorElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Done here and not left to the base class: once its destructor runs, list_ and this class's
  // overrides are gone.
  CloseList();
  DestroyWindow();
}

CellEditorElement::Box* CellEditorElement::box() const {
  return dynamic_cast<Box*>(line_edit());
}

QListWidget* CellEditorElement::suggestion_list() const { return list_; }

QLineEdit* CellEditorElement::MakeEditWidget(QWidget* parent) { return new Box(this, parent); }

void CellEditorElement::DetachWindow() {
  CloseList();
  // Cut off before the base detaches, so that an event reaching the widget during or after
  // teardown does not call into the element.
  if (Box* b = box()) b->Disown();
  EditElement::DetachWindow();
}

void CellEditorElement::TypeCharacter(uint32_t character) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const char32_t c = character;
  const QString typed = QString::fromUcs4(&c, 1);
  if (QLineEdit* edit = line_edit()) {
    // Goes in at the caret and replaces a selection. Without a widget the character becomes the
    // whole text.
    edit->insert(typed);
  } else {
    SetText(typed.toStdString());
  }
}

void CellEditorElement::End(bool commit) {
  if (listener_) listener_->EndEdit(commit);
}

// Returns true when the key is used up; on false the box treats it as ordinary input. After true
// the caller must not touch the element, since Enter and Escape may have ended the edit.
bool CellEditorElement::HandleKey(int qt_key) {
  const bool enter = qt_key == Qt::Key_Return || qt_key == Qt::Key_Enter;
  if (list_) {
    const int count = list_->count();
    if (enter) {
      AcceptList();
    } else if (qt_key == Qt::Key_Up) {
      // The row stays within the list: in a list of five, Down on row 4 stays on 4. With no
      // current row (-1) both arrows go to row 0.
      list_->setCurrentRow(std::max(list_->currentRow() - 1, 0));
    } else if (qt_key == Qt::Key_Down) {
      list_->setCurrentRow(std::min(list_->currentRow() + 1, count - 1));
    } else {
      return false;
    }
    return true;
  }
  if (enter) {
    End(true);
    return true;
  }
  if (qt_key == Qt::Key_Escape) {
    End(false);
    return true;
  }
  if (qt_key == Qt::Key_Tab || qt_key == Qt::Key_Backtab) {
    // As Up and Down below; the direction is the key's, not the Shift key's
    // state when the task runs.
    Element::WeakRef target(parent());
    const bool forward = qt_key == Qt::Key_Tab;
    // Captures only the weak reference to the parent, never this: the editor may be closed before
    // the task runs, and a parent that is gone makes it do nothing.
    QTimer::singleShot(0, qApp, [target, forward] {
      if (auto* body = dynamic_cast<GridBodyElement*>(target.get())) body->MoveAcross(forward);
    });
    return true;
  }
  if (qt_key == Qt::Key_Up || qt_key == Qt::Key_Down) {
    // On to the grid once this key is done with: moving the selection
    // commits the editor and closes it.
    const uint32_t key = qt_key == Qt::Key_Up ? kKeyUp : kKeyDown;
    Element::WeakRef target(parent());
    QTimer::singleShot(0, qApp, [target, key] {
      if (Element* element = target.get()) element->OnKeyDown(key);
    });
    return true;
  }
  return false;
}

void CellEditorElement::ToggleList() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (list_) CloseList();
  else OpenList();
}

void CellEditorElement::OpenList() {
  QLineEdit* edit = line_edit();
  // The check for an empty list also ensures that row 0 exists for the height measured below.
  if (!edit || suggestions_.empty() || list_) return;
  auto* list = new QListWidget;
  // The list must not take the focus: the keys have to keep arriving at the text box, from where
  // HandleKey moves the list's row.
  list->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                       Qt::WindowDoesNotAcceptFocus);
  list->setAttribute(Qt::WA_ShowWithoutActivating);
  list->setFocusPolicy(Qt::NoFocus);
  list->setFont(edit->font());
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  const QFontMetrics metrics(edit->font());
  int widest = edit->width();
  for (const std::string& s : suggestions_) {
    const QString text = QString::fromStdString(s);
    list->addItem(text);
    widest = std::max(widest, metrics.horizontalAdvance(text) + 8);
  }
  const int item_height = std::max(list->sizeHintForRow(0), metrics.height());
  const int rows = std::min<int>(static_cast<int>(suggestions_.size()), kMaxVisibleItems);
  // Leaves one row's height to spare: three items of 16 pixels give 64. Beyond kMaxVisibleItems
  // the list scrolls.
  list->resize(widest, item_height * (rows + 1));
  list->move(edit->mapToGlobal(QPoint(0, edit->height() + 1)));
  // The first item that begins with the typed text.
  const QString typed = edit->text();
  for (int i = 0; i < list->count(); ++i) {
    // Case is ignored, so "ab" finds "Abc" but not "xab". An empty box matches the first item;
    // without a match no row is chosen here.
    if (list->item(i)->text().startsWith(typed, Qt::CaseInsensitive)) {
      list->setCurrentRow(i);
      break;
    }
  }
  QObject::connect(list, &QListWidget::itemClicked, list, [this] { AcceptList(); });
  list_ = list;
  list->show();
}

void CellEditorElement::CloseList() {
  if (!list_) return;
  QListWidget* list = list_;
  // Cleared first, so that the list already counts as closed during the steps below. Disconnecting
  // keeps a late click from reaching the element while the widget waits to be deleted.
  list_ = nullptr;
  QObject::disconnect(list, nullptr, nullptr, nullptr);
  list->hide();
  list->deleteLater();  // may be inside its own click handler
}

void CellEditorElement::AcceptList() {
  if (!list_) return;
  QListWidgetItem* item = list_->currentItem();
  // A current row that is not selected counts as no choice.
  if (item && !item->isSelected()) item = nullptr;
  // Where free text is allowed, no choice leaves the typed text and the open list alone. In the
  // other list modes it means an empty value, which is committed.
  if (mode_ == kTextWithList && !item) return;
  const std::string text = item ? item->text().toStdString() : std::string();
  if (QLineEdit* edit = line_edit()) edit->setText(QString::fromStdString(text));
  SetText(text);
  CloseList();
  // Last, with the text in place and the list closed, because the listener may destroy the
  // element.
  End(true);
}

}  // namespace ui
