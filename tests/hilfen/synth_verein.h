#pragma once

#include "kolmbar/speicher/db.h"

namespace kolmbar::test {

struct SynthOptionen {
    // Share of members with a monthly, quarterly and yearly class (the rest half-yearly), in
    // percent.
    int anteil_monatlich = 40;
    int anteil_vierteljaehrlich = 20;
    int anteil_jaehrlich = 35;
    // Every n-th member has no mandate (pays by transfer); 0 = all have one.
    int ohne_mandat_alle = 10;
    // Every n-th mandate has been used before (RCUR).
    int rcur_alle = 2;
    int zufall_seed = 42;
};

// A synthetic club for benchmarks and screenshots: master data with creditor id and IBAN, four
// contribution classes, `anzahl` active members with realistic names and addresses, numbers
// 000001..., valid German IBANs and mandates M-{nummer}-01. Written directly in one transaction,
// without audit entries; the number range is moved past the last member.
void synth_verein(Verbindung& conn, int anzahl, const SynthOptionen& opt = {});

}  // namespace kolmbar::test
