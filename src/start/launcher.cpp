// Starts Kolmbar without linking Qt: the Qt part is a module loaded at run time, so that a system
// library that cannot be loaded is explained in German instead of by the dynamic loader.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#ifdef _WIN32
const char* const MODUL = "kolmbar_start.dll";
using Handle = HMODULE;

std::string programm_ordner() {
    char pfad[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, pfad, MAX_PATH);
    // A result of MAX_PATH means the path was cut off, so it is treated like a failure and the
    // current folder is used.
    if (n == 0 || n >= MAX_PATH) return ".";
    std::string s(pfad, n);
    auto pos = s.find_last_of("\\/");
    return pos == std::string::npos ? std::string(".") : s.substr(0, pos);
}

Handle laden(const std::string& pfad) {
    return LoadLibraryA(pfad.c_str());
}
void* finden(Handle h, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(h, name));
}
// The system's message need not name the module or function, so ersatz is put in front of it.
std::string letzter_fehler(const std::string& ersatz) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             GetLastError(), 0, text, sizeof(text), nullptr);
    return n ? ersatz + ": " + std::string(text, n) : ersatz;
}
#else
const char* const MODUL = "libkolmbar_start.so";
using Handle = void*;

std::string programm_ordner() {
    char pfad[PATH_MAX];
    // readlink adds no terminator, so one byte of the buffer is kept free for the one set below.
    ssize_t n = readlink("/proc/self/exe", pfad, sizeof(pfad) - 1);
    if (n <= 0) return ".";
    pfad[n] = '\0';
    std::string s(pfad);
    auto pos = s.rfind('/');
    return pos == std::string::npos ? std::string(".") : s.substr(0, pos);
}

Handle laden(const std::string& pfad) {
    // RTLD_NOW resolves functions while loading, so a missing one fails here, where it can be
    // explained, and not later in the running program.
    return dlopen(pfad.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* finden(Handle h, const char* name) {
    return dlsym(h, name);
}
// The text from dlerror replaces ersatz, which serves only when there is none. Reading it also
// clears it, so a second call in a row would find nothing.
std::string letzter_fehler(const std::string& ersatz) {
    const char* fehler = dlerror();
    return fehler ? std::string(fehler) : ersatz;
}
#endif

bool enthaelt(const std::string& text, const char* teil) {
    return text.find(teil) != std::string::npos;
}

void hinweis_ausgeben(const std::string& fehler) {
    std::fprintf(stderr, "Fehlende Abhaengigkeit: %s\n", fehler.c_str());
    // Must come before the ".so" test and return: "libEGL.so.1: cannot open shared object file"
    // matches both, and the more specific advice should win.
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

// Each failure prints its hint and ends with exit code 1; otherwise the module's own result
// becomes the exit code. The module is never unloaded, as its code runs until the program ends.
int main(int argc, char** argv) {
    const std::string modul = programm_ordner() + "/" + MODUL;
    Handle handle = laden(modul);
    if (!handle) {
        hinweis_ausgeben(letzter_fehler(modul));
        return 1;
    }
    using Start = int (*)(int, char**);
    // The name must match the extern "C" function in modul.cpp, whose C linkage keeps the symbol
    // unmangled. The cast checks nothing, so a changed signature there must be repeated in Start.
    auto start = reinterpret_cast<Start>(finden(handle, "kolmbar_main"));
    if (!start) {
        hinweis_ausgeben(letzter_fehler("kolmbar_main"));
        return 1;
    }
    return start(argc, argv);
}
