#pragma once

namespace kolmbar::gui {

// A tab that can reload its content; the main window calls it when the tab becomes current.
class Aktualisierbar {
  public:
    virtual ~Aktualisierbar() = default;
    virtual void aktualisieren() = 0;
};

}  // namespace kolmbar::gui
