#pragma once

#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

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

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 where the file does not exist.
inline double status_kib(const char* feld) {
    std::ifstream status("/proc/self/status");
    const std::string vorne = std::string(feld) + ':';
    for (std::string zeile; std::getline(status, zeile);)
        if (zeile.rfind(vorne, 0) == 0) return std::atof(zeile.c_str() + vorne.size());
    return 0;
}

// The peak memory of one step: the kernel's high-water mark of the resident set is reset at the
// start (clear_refs 5), so after the step it holds the step's own peak; the resident size at the
// start is taken off. Without the reset the mark would keep the peak of an earlier benchmark, and
// without handing freed heap back first the step would grow into pages that are still resident.
class Spitzenspeicher {
  public:
    Spitzenspeicher() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = status_kib("VmRSS");
    }
    double mib() const { return (status_kib("VmHWM") - start_) / 1024; }

  private:
    double start_ = 0;
};

// The one-minute load average of the machine while the benchmark ran, to judge its figures.
inline void last_melden(benchmark::State& state) {
    double last[1] = {0};
    if (getloadavg(last, 1) == 1) state.counters["last_1min"] = last[0];
}

}  // namespace kolmbar::bench
