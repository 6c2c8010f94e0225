-- Kolmbar club database, layout version 7.
-- Runs at every start, also on databases of layout 1 to 3 before their migrations: every object is
-- created only if missing, and no index names a column that only a migration adds.

CREATE TABLE IF NOT EXISTS verein_stammdaten (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    name TEXT,
    strasse TEXT,
    plz TEXT,
    ort TEXT,
    email TEXT,
    telefon TEXT,
    register_gericht TEXT,
    register_nr TEXT,
    glaeubiger_id TEXT,
    iban TEXT,
    bic TEXT,
    bank TEXT,
    finanzamt TEXT,
    steuernummer TEXT,
    freistellung_datum TEXT,
    steuerzweck TEXT,
    logo_pfad TEXT,
    geaendert_am TEXT
);

CREATE TABLE IF NOT EXISTS rollen (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    rechte TEXT
);

CREATE TABLE IF NOT EXISTS benutzer (
    id INTEGER PRIMARY KEY,
    name TEXT,
    rolle_id INTEGER REFERENCES rollen(id),
    aktiv INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS beitragsklassen (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    betrag_cent INTEGER NOT NULL,
    intervall TEXT NOT NULL
        CHECK (intervall IN ('jaehrlich', 'halbjaehrlich', 'vierteljaehrlich', 'monatlich')),
    gueltig_ab TEXT,
    aktiv INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS mitglieder (
    id INTEGER PRIMARY KEY,
    mitgliedsnummer TEXT,
    anrede TEXT,
    vorname TEXT NOT NULL CHECK (vorname <> ''),
    nachname TEXT NOT NULL CHECK (nachname <> ''),
    geburtsdatum TEXT,
    strasse TEXT,
    plz TEXT,
    ort TEXT,
    email TEXT,
    telefon TEXT,
    eintritt TEXT NOT NULL CHECK (eintritt <> ''),
    austritt TEXT,
    status TEXT NOT NULL DEFAULT 'aktiv'
        CHECK (status IN ('aktiv', 'passiv', 'ruhend', 'ausgetreten')),
    beitragsklasse_id INTEGER REFERENCES beitragsklassen(id),
    familien_id INTEGER,
    abteilung TEXT,
    notizen TEXT,
    geaendert_am TEXT
);

-- pruefung: why the mandate must be looked at before it is used again (a return that says the
-- account is closed, say); collections leave it out until the treasurer confirms it.
CREATE TABLE IF NOT EXISTS sepa_mandate (
    id INTEGER PRIMARY KEY,
    mitglied_id INTEGER NOT NULL REFERENCES mitglieder(id),
    mandatsreferenz TEXT NOT NULL,
    kontoinhaber TEXT NOT NULL,
    iban TEXT NOT NULL,
    bic TEXT,
    unterschrift_datum TEXT NOT NULL,
    sequenz TEXT NOT NULL DEFAULT 'FRST' CHECK (sequenz IN ('FRST', 'RCUR')),
    letzte_nutzung TEXT,
    status TEXT NOT NULL DEFAULT 'aktiv' CHECK (status IN ('aktiv', 'widerrufen')),
    geaendert_am TEXT,
    pruefung TEXT
);

CREATE TABLE IF NOT EXISTS sollstellungen (
    id INTEGER PRIMARY KEY,
    mitglied_id INTEGER NOT NULL REFERENCES mitglieder(id),
    beitragsklasse_id INTEGER REFERENCES beitragsklassen(id),
    zeitraum_von TEXT NOT NULL,
    zeitraum_bis TEXT NOT NULL,
    betrag_cent INTEGER NOT NULL,
    faellig_am TEXT NOT NULL,
    -- Comparisons, not IN: a list of three or more makes SQLite build a temporary table for
    -- every row it checks, and a reconciliation sets this status thousands of times.
    status TEXT NOT NULL DEFAULT 'offen'
        CHECK (status = 'offen' OR status = 'teilbezahlt' OR status = 'bezahlt'),
    UNIQUE (mitglied_id, zeitraum_von, zeitraum_bis)
);

CREATE TABLE IF NOT EXISTS sepa_laeufe (
    id INTEGER PRIMARY KEY,
    erstellt_am TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    ausfuehrung_am TEXT NOT NULL,
    anzahl INTEGER NOT NULL DEFAULT 0,
    summe_cent INTEGER NOT NULL DEFAULT 0,
    datei_pfad TEXT,
    msg_id TEXT UNIQUE,
    status TEXT NOT NULL DEFAULT 'erzeugt'
        CHECK (status IN ('erzeugt', 'eingereicht', 'verbucht', 'storniert'))
);

CREATE TABLE IF NOT EXISTS sepa_transaktionen (
    id INTEGER PRIMARY KEY,
    sepa_lauf_id INTEGER NOT NULL REFERENCES sepa_laeufe(id),
    sollstellung_id INTEGER NOT NULL REFERENCES sollstellungen(id),
    end_to_end_id TEXT NOT NULL,
    mandatsreferenz TEXT NOT NULL,
    betrag_cent INTEGER NOT NULL,
    -- Comparisons, not IN, as in sollstellungen.
    status TEXT NOT NULL DEFAULT 'offen'
        CHECK (status = 'offen' OR status = 'bezahlt' OR status = 'rueckgabe'),
    sequenz TEXT
);

-- sepa_transaktion_id: the direct debit whose money a payment is, its credit or (negative) its
-- return; rueckgabe_von: the payment a return takes back.
CREATE TABLE IF NOT EXISTS zahlungen (
    id INTEGER PRIMARY KEY,
    sollstellung_id INTEGER REFERENCES sollstellungen(id),
    mitglied_id INTEGER REFERENCES mitglieder(id),
    sepa_lauf_id INTEGER REFERENCES sepa_laeufe(id),
    kassenbuch_id INTEGER REFERENCES kassenbuch(id),
    datum TEXT NOT NULL,
    betrag_cent INTEGER NOT NULL,
    weg TEXT,
    verwendungszweck TEXT,
    sepa_transaktion_id INTEGER REFERENCES sepa_transaktionen(id),
    rueckgabe_von INTEGER REFERENCES zahlungen(id)
);

-- bestand: the category of opening balances, which state money the account held before its
-- first booking; neither income nor expense.
CREATE TABLE IF NOT EXISTS kassen_kategorien (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    sphaere TEXT CHECK (sphaere IS NULL OR
        sphaere IN ('ideell', 'vermoegensverwaltung', 'zweckbetrieb', 'wirtschaftlich')),
    bestand INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS kassenbuch (
    id INTEGER PRIMARY KEY,
    belegnr INTEGER NOT NULL UNIQUE,
    datum TEXT NOT NULL,
    buchungstext TEXT NOT NULL,
    betrag_cent INTEGER NOT NULL CHECK (betrag_cent > 0),
    richtung TEXT NOT NULL CHECK (richtung IN ('einnahme', 'ausgabe')),
    konto TEXT NOT NULL CHECK (konto IN ('kasse', 'bank')),
    kategorie_id INTEGER REFERENCES kassen_kategorien(id),
    ust_satz_prozent REAL NOT NULL DEFAULT 0,
    beleg_pfad TEXT,
    storno_von_id INTEGER REFERENCES kassenbuch(id),
    erstellt_von INTEGER REFERENCES benutzer(id),
    hash_vorgaenger TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS spenden (
    id INTEGER PRIMARY KEY,
    mitglied_id INTEGER REFERENCES mitglieder(id),
    spender_name TEXT NOT NULL,
    spender_adresse TEXT NOT NULL,
    datum TEXT NOT NULL,
    betrag_cent INTEGER NOT NULL CHECK (betrag_cent > 0),
    art TEXT NOT NULL CHECK (art IN ('geld', 'sach', 'aufwandsverzicht')),
    sach_beschreibung TEXT,
    sach_herkunft TEXT CHECK (sach_herkunft IS NULL OR
        sach_herkunft IN ('betriebsvermoegen', 'privatvermoegen', 'keine_angabe')),
    sach_wertermittlung TEXT,
    sach_unterlagen INTEGER NOT NULL DEFAULT 0,
    kassenbuch_id INTEGER REFERENCES kassenbuch(id),
    bestaetigung_id INTEGER REFERENCES zuwendungsbestaetigungen(id)
);

CREATE TABLE IF NOT EXISTS zuwendungsbestaetigungen (
    id INTEGER PRIMARY KEY,
    typ TEXT NOT NULL CHECK (typ IN ('einzel', 'sammel', 'sach', 'mitgliedsbeitrag')),
    empfaenger_name TEXT NOT NULL,
    empfaenger_adresse TEXT NOT NULL,
    zeitraum_von TEXT,
    zeitraum_bis TEXT,
    summe_cent INTEGER NOT NULL,
    ausgestellt_am TEXT NOT NULL,
    pdf_pfad TEXT,
    storniert INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS dsgvo_einwilligungen (
    id INTEGER PRIMARY KEY,
    mitglied_id INTEGER NOT NULL REFERENCES mitglieder(id),
    art TEXT NOT NULL,
    erteilt_am TEXT NOT NULL,
    nachweis TEXT
);

CREATE TABLE IF NOT EXISTS kommunikation (
    id INTEGER PRIMARY KEY,
    mitglied_id INTEGER NOT NULL REFERENCES mitglieder(id),
    datum TEXT NOT NULL,
    kanal TEXT NOT NULL CHECK (kanal IN ('brief', 'email')),
    betreff TEXT,
    datei_pfad TEXT
);

CREATE TABLE IF NOT EXISTS termine (
    id INTEGER PRIMARY KEY,
    datum TEXT NOT NULL,
    uhrzeit TEXT NOT NULL,
    titel TEXT NOT NULL,
    ort TEXT,
    hinweis TEXT,
    geaendert_am TEXT
);

CREATE TABLE IF NOT EXISTS news (
    id INTEGER PRIMARY KEY,
    datum TEXT NOT NULL,
    kategorie TEXT,
    titel TEXT NOT NULL,
    text TEXT,
    geaendert_am TEXT
);

CREATE TABLE IF NOT EXISTS einstellungen (
    schluessel TEXT PRIMARY KEY,
    wert TEXT
);

CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY,
    zeitpunkt TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    benutzer_id INTEGER REFERENCES benutzer(id),
    aktion TEXT NOT NULL,
    tabelle TEXT,
    datensatz_id INTEGER,
    details TEXT
);

-- kassenbuch_id, spende_id: the cash book entry or donation a left-over line was booked to by
-- hand. A donation can be deleted in its own tab, so spende_id carries no foreign key.
CREATE TABLE IF NOT EXISTS camt_umsaetze (
    id INTEGER PRIMARY KEY,
    fingerprint TEXT NOT NULL,
    datei TEXT,
    datum TEXT,
    betrag_cent INTEGER,
    richtung TEXT,
    ergebnis TEXT,
    zahlung_id INTEGER,
    aufgehoben INTEGER NOT NULL DEFAULT 0,
    erstellt_am TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    kassenbuch_id INTEGER REFERENCES kassenbuch(id),
    spende_id INTEGER
);

-- Output files whose records are committed but which still carry their draft name
-- (speicher/dateiablage.h); empty except between a commit and the rename after it.
CREATE TABLE IF NOT EXISTS ausstehende_dateien (
    entwurf TEXT PRIMARY KEY,
    ziel TEXT NOT NULL
);

-- The cash book is append-only; corrections are reversal bookings.
CREATE TRIGGER IF NOT EXISTS kassenbuch_keine_aenderung
BEFORE UPDATE ON kassenbuch
BEGIN
    SELECT RAISE(ABORT, 'Kassenbuch-Buchungen koennen nicht geaendert werden (nur Storno).');
END;

CREATE TRIGGER IF NOT EXISTS kassenbuch_keine_loeschung
BEFORE DELETE ON kassenbuch
BEGIN
    SELECT RAISE(ABORT, 'Kassenbuch-Buchungen koennen nicht geloescht werden (nur Storno).');
END;

CREATE INDEX IF NOT EXISTS ix_mitglieder_name ON mitglieder (nachname, vorname);
CREATE INDEX IF NOT EXISTS ix_mitglieder_nummer ON mitglieder (mitgliedsnummer);
CREATE INDEX IF NOT EXISTS ix_mandate_mitglied ON sepa_mandate (mitglied_id, status);
CREATE INDEX IF NOT EXISTS ix_mandate_referenz ON sepa_mandate (mandatsreferenz);
CREATE INDEX IF NOT EXISTS ix_sollstellungen_status ON sollstellungen (status);
CREATE INDEX IF NOT EXISTS ix_transaktionen_lauf ON sepa_transaktionen (sepa_lauf_id);
CREATE INDEX IF NOT EXISTS ix_transaktionen_sollstellung ON sepa_transaktionen (sollstellung_id);
CREATE INDEX IF NOT EXISTS ix_transaktionen_e2e ON sepa_transaktionen (end_to_end_id);
CREATE INDEX IF NOT EXISTS ix_transaktionen_mandat ON sepa_transaktionen (mandatsreferenz);
CREATE INDEX IF NOT EXISTS ix_zahlungen_sollstellung ON zahlungen (sollstellung_id);
CREATE INDEX IF NOT EXISTS ix_zahlungen_mitglied ON zahlungen (mitglied_id);
CREATE INDEX IF NOT EXISTS ix_zahlungen_kassenbuch ON zahlungen (kassenbuch_id);
CREATE INDEX IF NOT EXISTS ix_kassenbuch_storno ON kassenbuch (storno_von_id);
CREATE INDEX IF NOT EXISTS ix_spenden_mitglied ON spenden (mitglied_id);
CREATE INDEX IF NOT EXISTS ix_spenden_bestaetigung ON spenden (bestaetigung_id);
CREATE INDEX IF NOT EXISTS ix_einwilligungen_mitglied ON dsgvo_einwilligungen (mitglied_id);
CREATE INDEX IF NOT EXISTS ix_kommunikation_mitglied ON kommunikation (mitglied_id);
CREATE INDEX IF NOT EXISTS ix_audit_aktion ON audit_log (aktion);
CREATE INDEX IF NOT EXISTS ix_camt_fingerprint ON camt_umsaetze (fingerprint);
