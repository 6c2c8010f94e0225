#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QTableView;
class QWidget;

namespace kolmbar::gui {

// Runs a receipt action. A refusal of the donation rules (SpendenFehler, UngueltigerWert) shows
// as "Nicht moeglich", any other error (a file that cannot be written, the database) as a warning
// titled `titel`; neither ends the program. True when the action succeeded.
bool spenden_aktion(QWidget* eltern, const QString& titel, const std::function<void()>& aktion);

// Gives column `spalte` a fixed width that fits `muster`, so the columns of names and addresses
// get the rest of the width instead of an equal share. Call after listenansicht_einrichten().
void spalte_fuer(QTableView* tabelle, int spalte, const QString& muster);

// Asks before receipt `id` is cancelled; true for Yes.
bool storno_bestaetigt(QWidget* eltern, std::int64_t id);

}  // namespace kolmbar::gui
