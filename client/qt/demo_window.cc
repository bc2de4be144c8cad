/*
 * Paints by running the callback anew on each paint event, into an image that is then drawn onto
 * the widget in one step.
 */
#include "client/qt/demo_window.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QString>
#include <QWidget>

#include "client/qt/canvas.h"

namespace ui {

class DemoWindow::Widget : public QWidget {
 public:
  explicit Widget(PaintFunction paint) : paint_(std::move(paint)) {
    // The buffer covers the whole widget at each paint, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (buffer_.size() != size()) buffer_ = QImage(size(), QImage::Format_RGB32);
    {
      // Scoped so that the canvas is gone before the buffer is drawn.
      ImageCanvas canvas(&buffer_);
      paint_(canvas, Size{width(), height()});
    }
    QPainter painter(this);
    painter.drawImage(0, 0, buffer_);
  }

 private:
  PaintFunction paint_;
  QImage buffer_;
};

DemoWindow::DemoWindow(const std::string& title, Size size, PaintFunction paint)
    : widget_(std::make_unique<Widget>(std::move(paint))) {
  widget_->setWindowTitle(QString::fromStdString(title));
  widget_->setFixedSize(size.width, size.height);
}

DemoWindow::~DemoWindow() = default;

void DemoWindow::Show() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  widget_->show();
}

}  // namespace ui
