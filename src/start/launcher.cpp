// Starts Kolmbar without linking Qt: the Qt part is a module loaded at run time, so that a system
// library that cannot be loaded is explained in German instead of by the dynamic loader.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string programm_ordner() {
    char pfad[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", pfad, sizeof(pfad) - 1);
    if (n <= 0) return ".";
    pfad[n] = '\0';
    std::string s(pfad);
    auto pos = s.rfind('/');
    return pos == std::string::npos ? std::string(".") : s.substr(0, pos);
}

bool enthaelt(const std::string& text, const char* teil) { return text.find(teil) != std::string::npos; }

void hinweis_ausgeben(const std::string& fehler) {
    std::fprintf(stderr, "Fehlende Abhaengigkeit: %s\n", fehler.c_str());
    if (enthaelt(fehler, "libEGL") || enthaelt(fehler, "libGL") || enthaelt(fehler, "libOpenGL")) {
        std::fputs(
            "Kolmbar benoetigt die Grafik-Bibliothek libEGL.\n"
            "Bitte installieren:\n"
            "  Debian/Ubuntu/Mint:  sudo apt install libegl1\n"
            "  Fedora:              sudo dnf install mesa-libEGL\n"
            "Danach Kolmbar erneut starten.\n",
            stderr);
        return;
    }
#ifdef KOLMBAR_DISTRIBUTION
    if (enthaelt(fehler, ".so")) {
        std::fputs(
            "Eine System-Bibliothek fehlt (siehe oben). Bitte das passende Paket ueber die "
            "Paketverwaltung installieren (Hinweise in LIESMICH_LINUX.txt).\n",
            stderr);
    } else {
        std::fputs("Das Programm ist unvollstaendig. Bitte die Datei neu herunterladen.\n", stderr);
    }
#else
    std::fputs(
        "Entwickler-Build: bitte zuerst die Abhaengigkeiten installieren (./run installiert "
        "alle noetigen Pakete unter Debian 12).\n",
        stderr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string modul = programm_ordner() + "/libkolmbar_start.so";
    void* handle = dlopen(modul.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* fehler = dlerror();
        hinweis_ausgeben(fehler ? fehler : modul);
        return 1;
    }
    using Start = int (*)(int, char**);
    auto start = reinterpret_cast<Start>(dlsym(handle, "kolmbar_main"));
    if (!start) {
        const char* fehler = dlerror();
        hinweis_ausgeben(fehler ? fehler : "kolmbar_main");
        return 1;
    }
    return start(argc, argv);
}
