# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads) and
# runs the resulting programs under Wine, so ctest works on the build as usual.
# Everything is linked statically: a Wine prefix has no libstdc++/libgcc DLLs.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-compilers.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUILLET_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLET_WINE})
