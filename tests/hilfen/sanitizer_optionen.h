#pragma once
// Defaults for the sanitizer runtimes of the test programs; included once, by the test mains.

extern "C" {
// Qt, fontconfig and the graphics stack keep caches until exit on purpose.
const char* __lsan_default_suppressions() {
    return "leak:libQt6\n"
           "leak:libfontconfig\n"
           "leak:libglib\n"
           "leak:libdbus\n"
           "leak:libpoppler\n"
           "leak:libxml2\n";
}
const char* __asan_default_options() {
    return "detect_leaks=1:strict_string_checks=0";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}
