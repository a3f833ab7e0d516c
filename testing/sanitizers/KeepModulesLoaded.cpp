// Preloaded into the sanitizer build's runs of the whole program as a Wayland
// client (see testing/CMakeLists.txt): dlclose() keeps every module loaded.
//
// Why: Qt's Wayland EGL client integration loads Mesa's software GL driver
// (through libEGL_mesa), which keeps blocks in its globals and is unloaded
// before the process exits. LeakSanitizer runs after that, finds the blocks
// referenced from nowhere it can still see, and reports them in "<unknown
// module>", where no suppression can name them. With the module kept, its
// globals stay roots, and leak detection goes on reporting every block that
// our own code (or any library still loaded) loses.
#include <dlfcn.h>

extern "C" int dlclose(void* /*handle*/) noexcept {
    return 0;
}
