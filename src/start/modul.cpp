// Entry of the Qt part; the launcher finds it by name after loading this module.
#include "kolmbar/gui/fenster/app.h"

#ifdef _WIN32
#define KOLMBAR_EXPORT __declspec(dllexport)
#else
#define KOLMBAR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KOLMBAR_EXPORT int kolmbar_main(int argc, char** argv) {
    return kolmbar::gui::app_main(argc, argv);
}
