#include "client/qt/shell/main_frame.h"

#include <QCloseEvent>
#include <QString>
#include <QWidget>

#include "client/qt/hosted_loop.h"
#include "client/qt/shell/client_app.h"

namespace client {

class MainFrame::Window : public QWidget {
 public:
  explicit Window(MainFrame* frame) : frame_(frame) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    frame_->OnDestroy();
  }

 private:
  MainFrame* frame_;
};

MainFrame::MainFrame(ClientApp* app) : app_(app) { app_->frames().insert(this); }

MainFrame::~MainFrame() {
  window_.reset();
  app_->frames().erase(this);
}

bool MainFrame::Create() {
  window_ = std::make_unique<Window>(this);
  const std::string& host = app_->server_host();
  const std::string title =
      "Dutyboard (Сервер: " + (host.empty() ? std::string("Локальный") : host) + ")";
  window_->setWindowTitle(QString::fromStdString(title));
  window_->resize(1024, 768);
  return true;
}

void MainFrame::Show(bool maximized) {
  if (maximized) {
    window_->showMaximized();
  } else {
    window_->show();
  }
}

QWidget* MainFrame::window() const { return window_.get(); }

void MainFrame::OnDestroy() {
  if (app_->frames().size() == 1 && app_->frames().count(this) == 1) {
    ui::HostedMessageLoop::Current()->Quit(0);
  }
}

}  // namespace client
