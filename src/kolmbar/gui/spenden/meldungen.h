#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace kolmbar::gui {

// Runs a receipt action. A refusal of the donation rules (SpendenFehler, UngueltigerWert) shows
// as "Nicht moeglich", any other error (a file that cannot be written, the database) as a warning
// titled `titel`; neither ends the program. True when the action succeeded.
bool spenden_aktion(QWidget* eltern, const QString& titel, const std::function<void()>& aktion);

// Asks before receipt `id` is cancelled; true for Yes.
bool storno_bestaetigt(QWidget* eltern, std::int64_t id);

}  // namespace kolmbar::gui
