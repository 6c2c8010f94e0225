/*
 * Replays generated two-year clubs with twelve founding members each and reports a test failure
 * when a replay ends in a finding, after shortening the step list within 150 replays. A second
 * test holds the generator to what a rerun by seed relies on: equal seeds give equal steps.
 */
#include "simulation/verein_sim.h"

#include <gtest/gtest.h>

using namespace kolmbar::simulation;

namespace {

Optionen optionen() {
    Optionen o;
    o.jahre = 2;
    o.mitglieder = 12;
    return o;
}

class Simulation : public ::testing::TestWithParam<int> {};

// A failing seed prints its steps, shortened to the fewest that still fail.
TEST_P(Simulation, GeldStimmtNachJedemSchritt) {
    const Optionen o = optionen();
    const auto seed = std::uint64_t(GetParam());
    const auto schritte = schritte_erzeugen(seed, o);
    const Ergebnis e = abspielen(schritte, o);
    if (!e.befund) return;
    const auto kurz = verkleinern(schritte, o, *e.befund, 150);
    const Ergebnis k = abspielen(kurz, o);
    // Should the shortened list pass this time, the text uses the first replay's finding.
    ADD_FAILURE() << befund_text(seed, kurz, k.befund ? k : e).toStdString();
}

// Range leaves out its end, so these are seeds 1 to 8.
INSTANTIATE_TEST_SUITE_P(Seeds, Simulation, ::testing::Range(1, 9));

// The same seed plays the same club.
TEST(SimulationSchritte, SeedBestimmtDieSchritte) {
    const Optionen o = optionen();
    const auto a = schritte_erzeugen(7, o);
    const auto b = schritte_erzeugen(7, o);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].art, b[i].art);
        EXPECT_EQ(a[i].datum, b[i].datum);
        EXPECT_EQ(a[i].zufall, b[i].zufall);
    }
    EXPECT_GT(a.size(), 200U);
}

}  // namespace
