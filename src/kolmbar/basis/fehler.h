#pragma once

#include <QString>

#include <stdexcept>

namespace kolmbar {

// Base of every error the program raises. The message is complete German text that the GUI
// shows unchanged.
class Fehler : public std::runtime_error {
  public:
    explicit Fehler(const QString& nachricht) : std::runtime_error(nachricht.toStdString()) {}
    QString nachricht() const { return QString::fromUtf8(what()); }
};

// Bad input: a value the user or a file supplied does not pass a check.
class UngueltigerWert : public Fehler {
    using Fehler::Fehler;
};

// A value of the wrong kind, such as an amount that is not integer cents.
class UngueltigesArgument : public Fehler {
    using Fehler::Fehler;
};

// Errors of the database layer (SQLite) and files.
class DatenbankFehler : public Fehler {
    using Fehler::Fehler;
};

// A constraint of the database refused a write (unique, foreign key, check, trigger).
class IntegritaetsFehler : public DatenbankFehler {
    using DatenbankFehler::DatenbankFehler;
};

class DateiFehler : public Fehler {
    using Fehler::Fehler;
};

// One error type per subsystem.
class SepaFehler : public Fehler {
    using Fehler::Fehler;
};
class VorabankuendigungFehler : public Fehler {
    using Fehler::Fehler;
};
class CamtFehler : public Fehler {
    using Fehler::Fehler;
};
class SpendenFehler : public Fehler {
    using Fehler::Fehler;
};
class EuerFehler : public Fehler {
    using Fehler::Fehler;
};
class SerienbriefFehler : public Fehler {
    using Fehler::Fehler;
};

}  // namespace kolmbar
