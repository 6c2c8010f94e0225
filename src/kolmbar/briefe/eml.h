#pragma once

// E-mail message files (RFC 5322, MIME 1.0) that a person opens and sends from an e-mail program.
// Composition goes through GMime; its headers stay inside this library.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kolmbar::eml {

inline const QString X_KOLMBAR = QStringLiteral("Serienbrief-Entwurf - nicht versendet");

struct Nachricht {
    // Display names may be empty; addresses must have passed adresse_pruefen.
    QString von_name;
    QString von_adresse;
    QString an_name;
    QString an_adresse;
    QString betreff;
    // Plain text; line ends become single line feeds and a final one is added when missing.
    QString text;
};

// The address as it may stand in a header, or absent when it cannot: one mailbox only (no list,
// no display name, no blanks or line breaks), an ASCII local part, and a domain that is ASCII or
// converts to its ACE form. Blanks around the address are dropped.
std::optional<QString> adresse_pruefen(const QString& adresse);

// True when a display name may go into a header: no line breaks or other control characters.
bool name_zulaessig(const QString& name);

// "7bit", "8bit", "quoted-printable" or "base64" for the body (UTF-8, lines ended by line feeds).
QString transferkodierung(const QByteArray& koerper);

// The message as octets with line feeds as line ends; the headers are composed, encoded and folded
// by GMime. UngueltigerWert when an address or a name does not pass the checks above, or the
// subject holds a line break or another control character than the tab.
QByteArray eml_bauen(const Nachricht& n, const QDateTime& zeitpunkt = QDateTime::currentDateTime());

}  // namespace kolmbar::eml
