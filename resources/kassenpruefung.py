#!/usr/bin/env python3
"""Kassenpruefung: rechnet die Hash-Kette des Kassenbuchs aus buchungen.csv nach.

Aufruf:  python3 kassenpruefung.py [ORDNER_ODER_ZIP] [--kopf HASH]

Ohne Ordner liest das Skript die Dateien neben sich. Jede Buchung traegt den Hash
ihrer Vorgaengerin (hash_vorgaenger); der Hash einer Buchung ist SHA-256 ueber ihre
Spalten belegnr bis hash_vorgaenger, mit '|' verbunden, in UTF-8. Eine geaenderte,
entfernte oder eingefuegte Buchung bricht die Kette und wird mit Belegnummer und
Zeile genannt; die letzte Buchung muss den Kettenkopf aus kettenkopf.txt ergeben.
Mit --kopf HASH (der Kettenkopf einer frueheren Pruefung) bestaetigt das Skript
ausserdem, dass jener Stand unveraendert in der Kette steht.

Nur Python-Standardbibliothek. Rueckgabe: 0 alles in Ordnung, 1 Befunde, 2 Fehler.
"""

import csv
import hashlib
import io
import os
import sys
import zipfile

START_MARKE = "KOLMBAR-KASSEN-GENESIS"
HASH_SPALTEN = [
    "belegnr", "datum", "buchungstext", "betrag_cent", "richtung", "konto",
    "kategorie_id", "ust_satz_prozent", "storno_von_id", "hash_vorgaenger",
]
CSV_NAME = "buchungen.csv"
KOPF_NAME = "kettenkopf.txt"


def sha256(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def zeilen_hash(felder):
    return sha256("|".join(felder))


class Abbruch(Exception):
    pass


def dateien_lesen(quelle):
    """Text of the CSV and of the head file, from a folder or a ZIP archive."""
    if os.path.isdir(quelle):
        texte = []
        for name in (CSV_NAME, KOPF_NAME):
            pfad = os.path.join(quelle, name)
            try:
                with open(pfad, "rb") as datei:
                    texte.append(datei.read())
            except OSError as e:
                raise Abbruch("%s kann nicht gelesen werden: %s" % (pfad, e))
        roh_csv, roh_kopf = texte
    elif zipfile.is_zipfile(quelle):
        with zipfile.ZipFile(quelle) as archiv:
            def lesen(name):
                treffer = [n for n in archiv.namelist() if n.split("/")[-1] == name]
                if len(treffer) != 1:
                    raise Abbruch("%s enthaelt %d Dateien namens %s" % (quelle, len(treffer), name))
                return archiv.read(treffer[0])
            roh_csv, roh_kopf = lesen(CSV_NAME), lesen(KOPF_NAME)
    else:
        raise Abbruch("%s ist weder ein Ordner noch eine ZIP-Datei" % quelle)
    try:
        return roh_csv.decode("utf-8-sig"), roh_kopf.decode("utf-8-sig")
    except UnicodeDecodeError as e:
        raise Abbruch("Die Dateien sind nicht in UTF-8: %s" % e)


def kopf_lesen(text):
    kopf = {}
    for zeile in text.splitlines():
        zeile = zeile.strip()
        if not zeile or zeile.startswith("#") or "=" not in zeile:
            continue
        schluessel, wert = zeile.split("=", 1)
        kopf[schluessel.strip()] = wert.strip()
    for noetig in ("buchungen", "belegnr", "datum", "hash"):
        if noetig not in kopf:
            raise Abbruch("%s nennt '%s' nicht" % (KOPF_NAME, noetig))
    return kopf


def buchungen_lesen(text):
    """The records with their starting line in the file (line 1 is the header)."""
    leser = csv.reader(io.StringIO(text, newline=""), delimiter=";")
    try:
        kopfzeile = next(leser)
    except StopIteration:
        raise Abbruch("%s ist leer" % CSV_NAME)
    fehlend = [s for s in HASH_SPALTEN if s not in kopfzeile]
    if fehlend:
        raise Abbruch("%s: es fehlen die Spalten %s" % (CSV_NAME, ", ".join(fehlend)))
    spalte = {name: kopfzeile.index(name) for name in kopfzeile}
    zeilen = []
    beginn = leser.line_num + 1
    for felder in leser:
        if felder:
            if len(felder) != len(kopfzeile):
                raise Abbruch("%s Zeile %d: %d statt %d Spalten"
                              % (CSV_NAME, beginn, len(felder), len(kopfzeile)))
            zeilen.append((beginn, felder))
        beginn = leser.line_num + 1
    return spalte, zeilen


def cent_aus(text):
    """Cents of a readable amount such as 1234,56; None when it is none."""
    text = text.strip()
    if not text:
        return None
    negativ = text.startswith("-")
    ganz, _, bruch = text.lstrip("-").partition(",")
    if not ganz.isdigit() or len(bruch) != 2 or not bruch.isdigit():
        return None
    wert = int(ganz) * 100 + int(bruch)
    return -wert if negativ else wert


def pruefen(spalte, zeilen, kopf, frueherer_kopf=None):
    """Findings (lines of text) and the head computed from the records."""
    befunde = []
    startwert = sha256(START_MARKE)
    erwartet = startwert
    gesehen = {startwert: None}  # row hash -> index of its record (None: the start)
    vorige_nr = None
    for i, (zeile, felder) in enumerate(zeilen):
        werte = [felder[spalte[s]] for s in HASH_SPALTEN]
        nr = werte[0]
        wo = "Beleg %s (Zeile %d)" % (nr, zeile)
        vorgaenger = werte[9]
        if vorgaenger != erwartet:
            if vorgaenger in gesehen and gesehen[vorgaenger] != i - 1:
                k = gesehen[vorgaenger]
                dazwischen = zeilen[(0 if k is None else k + 1):i]
                namen = ", ".join("Beleg %s (Zeile %d)" % (f[spalte["belegnr"]], z)
                                  for z, f in dazwischen)
                grund = ("er folgte auf %s; eingefuegt wurde: %s"
                         % ("den Anfang des Buchs" if k is None
                            else "Beleg %s" % zeilen[k][1][spalte["belegnr"]], namen))
            elif i == 0:
                grund = ("die erste Buchung der Datei ist nicht die erste des Buchs; "
                         "davor fehlen Buchungen")
            else:
                grund = ("Beleg %s davor wurde geaendert, oder zwischen beiden fehlen Buchungen"
                         % vorige_nr)
                try:
                    luecke = [str(n) for n in range(int(vorige_nr) + 1, int(nr))]
                    if luecke:
                        grund += " (es fehlt Beleg %s)" % ", ".join(luecke)
                except ValueError:
                    pass
            befunde.append("BRUCH %s: sein hash_vorgaenger passt nicht zur Buchung davor - %s."
                           % (wo, grund))
        erwartet = zeilen_hash(werte)
        gesehen.setdefault(erwartet, i)
        vorige_nr = nr

        # The readable columns must say what the hashed ones say.
        if "zeilen_hash" in spalte and felder[spalte["zeilen_hash"]] != erwartet:
            befunde.append("SPALTE %s: zeilen_hash passt nicht zu ihren Spalten - "
                           "die Buchung wurde geaendert." % wo)
        if "Einnahme EUR" in spalte and "Ausgabe EUR" in spalte and werte[4] in ("einnahme",
                                                                                 "ausgabe"):
            einnahme = felder[spalte["Einnahme EUR"]]
            ausgabe = felder[spalte["Ausgabe EUR"]]
            betrag, leer = (einnahme, ausgabe) if werte[4] == "einnahme" else (ausgabe, einnahme)
            if leer.strip() or cent_aus(betrag) != _zahl(werte[3]):
                befunde.append("SPALTE %s: Einnahme/Ausgabe EUR passen nicht zu betrag_cent "
                               "und richtung." % wo)

    if zeilen:
        letzte = zeilen[-1][1]
        berechnet = {"buchungen": str(len(zeilen)), "belegnr": letzte[spalte["belegnr"]],
                     "datum": letzte[spalte["datum"]], "hash": erwartet}
    else:
        berechnet = {"buchungen": "0", "belegnr": "", "datum": "", "hash": startwert}
    if "startwert" in kopf and kopf["startwert"] != startwert:
        befunde.append("KOPF: %s nennt einen anderen Startwert der Kette (%s) als dieses Skript "
                       "(%s)." % (KOPF_NAME, kopf["startwert"], startwert))
    # The count alone is no finding: a booking missing or added inside the chain is a break above.
    abweichend = [s for s in ("belegnr", "datum", "hash") if kopf[s] != berechnet[s]]
    if abweichend:
        if kopf["hash"] in gesehen and kopf["hash"] != berechnet["hash"]:
            k = gesehen[kopf["hash"]]
            hinten = zeilen[(0 if k is None else k + 1):]
            grund = ("nach dem Kettenkopf wurden angehaengt: %s"
                     % ", ".join("Beleg %s (Zeile %d)" % (f[spalte["belegnr"]], z)
                                 for z, f in hinten))
        elif int(berechnet["buchungen"]) < (_zahl(kopf["buchungen"]) or 0):
            grund = "am Ende fehlen Buchungen, oder die letzte wurde geaendert"
        else:
            grund = ("die letzte Buchung (Beleg %s) wurde geaendert, oder der Kettenkopf"
                     % berechnet["belegnr"])
        befunde.append("KOPF: %s nennt %s Buchungen bis Beleg %s vom %s mit Hash %s; die Datei "
                       "ergibt %s Buchungen bis Beleg %s vom %s mit Hash %s - %s."
                       % (KOPF_NAME, kopf["buchungen"], kopf["belegnr"], kopf["datum"],
                          kopf["hash"], berechnet["buchungen"], berechnet["belegnr"],
                          berechnet["datum"], berechnet["hash"], grund))
    if frueherer_kopf is not None:
        frueherer_kopf = frueherer_kopf.strip().lower()
        if frueherer_kopf not in gesehen:
            befunde.append("FRUEHER: Der fruehere Kettenkopf %s steht nicht in der Kette - "
                           "Buchungen bis zu ihm wurden geaendert oder entfernt." % frueherer_kopf)
    return befunde, berechnet, gesehen


def _zahl(text):
    try:
        return int(text)
    except ValueError:
        return None


def main(argumente):
    frueherer_kopf = None
    rest = []
    i = 0
    while i < len(argumente):
        if argumente[i] == "--kopf" and i + 1 < len(argumente):
            frueherer_kopf = argumente[i + 1]
            i += 2
        elif argumente[i] in ("-h", "--help"):
            print(__doc__)
            return 0
        else:
            rest.append(argumente[i])
            i += 1
    if len(rest) > 1:
        print("Aufruf: python3 kassenpruefung.py [ORDNER_ODER_ZIP] [--kopf HASH]")
        return 2
    quelle = rest[0] if rest else os.path.dirname(os.path.abspath(__file__))
    try:
        csv_text, kopf_text = dateien_lesen(quelle)
        kopf = kopf_lesen(kopf_text)
        spalte, zeilen = buchungen_lesen(csv_text)
    except (Abbruch, zipfile.BadZipFile, csv.Error) as e:
        print("FEHLER: %s" % e)
        return 2
    befunde, berechnet, gesehen = pruefen(spalte, zeilen, kopf, frueherer_kopf)
    print("Kassenpruefung: %d Buchungen in %s" % (len(zeilen), CSV_NAME))
    for befund in befunde:
        print(befund)
    if frueherer_kopf is not None and not any(b.startswith("FRUEHER") for b in befunde):
        k = gesehen[frueherer_kopf.strip().lower()]
        print("FRUEHER: Der fruehere Kettenkopf steht in der Kette (%s); bis dahin ist nichts "
              "veraendert." % ("Startwert" if k is None
                               else "Beleg %s, Zeile %d" % (zeilen[k][1][spalte["belegnr"]],
                                                            zeilen[k][0])))
    if befunde:
        print("ERGEBNIS: %d Befund(e) - die Kette ist NICHT in Ordnung." % len(befunde))
        return 1
    print("ERGEBNIS: Kette in Ordnung, Kettenkopf bestaetigt: %s Buchungen bis Beleg %s vom %s, "
          "Hash %s" % (berechnet["buchungen"], berechnet["belegnr"] or "-",
                       berechnet["datum"] or "-", berechnet["hash"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
