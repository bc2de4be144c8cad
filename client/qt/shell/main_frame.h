// The main window of the workstation, for now a plain window whose title
// names the server: it joins the application object's frames while it
// exists, and when its window is closed and it is the last frame the loop's
// run ends with 0.
//
// Thread contract: the user-interface thread.
#pragma once

#include <memory>

class QWidget;

namespace client {

class ClientApp;

class MainFrame {
 public:
  explicit MainFrame(ClientApp* app);
  ~MainFrame();
  MainFrame(const MainFrame&) = delete;
  MainFrame& operator=(const MainFrame&) = delete;

  // Makes the window; false when it cannot be made.
  bool Create();
  void Show(bool maximized);
  // The window once made, else null.
  QWidget* window() const;

 private:
  class Window;
  // The window is gone (closed): the program ends with the last frame.
  void OnDestroy();

  ClientApp* app_;
  std::unique_ptr<Window> window_;
};

}  // namespace client
