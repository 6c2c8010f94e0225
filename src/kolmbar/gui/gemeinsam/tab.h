#pragma once

namespace kolmbar::gui {

// A tab that can reload its content; the main window calls it when the tab becomes current.
class Aktualisierbar {
  public:
    virtual ~Aktualisierbar() = default;
    virtual void aktualisieren() = 0;
};

// A tab that may hold entries not saved yet. The main window asks it before the user switches to
// another tab or closes the window; false keeps the user where they are.
class Verlassbar {
  public:
    virtual ~Verlassbar() = default;
    virtual bool verlassen_erlaubt() = 0;
};

}  // namespace kolmbar::gui
