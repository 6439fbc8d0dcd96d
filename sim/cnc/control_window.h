#pragma once
// The simulated control's main window: a top-level X11 window whose title names
// the loaded job, as the real control's does. Nothing happens without a display.
#include <memory>
#include <string>

namespace camaralumo::sim {

class ControlWindow {
  public:
    ControlWindow();
    ~ControlWindow();
    ControlWindow(const ControlWindow&) = delete;
    ControlWindow& operator=(const ControlWindow&) = delete;

    // Shows the window on $DISPLAY; false when there is no display.
    bool open(const std::string& title);
    // Changes the title (UTF-8); any thread may call it. Returns once the title
    // is shown (at most 2 s), as SetWindowText does.
    void set_title(const std::string& title);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace camaralumo::sim
