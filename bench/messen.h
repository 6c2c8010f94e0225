#pragma once

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <ctime>

namespace kolmbar::bench {

// Wall time and the thread's CPU time (user and system) of one step. The machines are shared, so
// wall times swing with the load of others; the CPU time counts only the step's own work.
struct Messung {
    double wand = 0, cpu = 0;
    Messung& operator+=(const Messung& m) {
        wand += m.wand;
        cpu += m.cpu;
        return *this;
    }
};

inline double cpu_sekunden() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class Uhr {
  public:
    Uhr() : cpu_(cpu_sekunden()) { wand_.start(); }
    Messung stand() const { return {double(wand_.nsecsElapsed()) / 1e9, cpu_sekunden() - cpu_}; }

  private:
    QElapsedTimer wand_;
    double cpu_;
};

// The counters of every comparison with a bare limit measured in the same run: the means in ms
// and the ratio, by CPU time (`verhaeltnis`) and by wall time (`verhaeltnis_wand`).
inline void verhaeltnis_melden(benchmark::State& state, const Messung& gemessen,
                               const Messung& grenze) {
    const double n = double(state.iterations());
    state.counters["grenze_cpu_ms"] = 1000 * grenze.cpu / n;
    state.counters["grenze_wand_ms"] = 1000 * grenze.wand / n;
    state.counters["messung_cpu_ms"] = 1000 * gemessen.cpu / n;
    state.counters["verhaeltnis"] = grenze.cpu > 0 ? gemessen.cpu / grenze.cpu : 0;
    state.counters["verhaeltnis_wand"] = grenze.wand > 0 ? gemessen.wand / grenze.wand : 0;
}

}  // namespace kolmbar::bench
