#pragma once

#include <QWidget>

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// Stands in for a tab whose subsystem is not built yet.
class TabPlatzhalter : public QWidget {
    Q_OBJECT
  public:
    explicit TabPlatzhalter(Verbindung& conn, QWidget* parent = nullptr);
};

}  // namespace kolmbar::gui
