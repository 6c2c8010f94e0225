// Entry of the Qt part; the launcher finds it by name after loading this module.
#include "kolmbar/gui/fenster/app.h"

extern "C" __attribute__((visibility("default"))) int kolmbar_main(int argc, char** argv) {
    return kolmbar::gui::app_main(argc, argv);
}
