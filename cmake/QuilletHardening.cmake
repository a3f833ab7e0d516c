# Hardening of everything the build compiles and links, as Debian builds its own
# packages: a position-independent executable, full RELRO with immediate binding,
# the stack protector and fortified libc calls. On by default; only for ELF
# targets built with GCC or Clang (the Windows build has its own defaults).
option(QUILLET_HARDENING "Build a hardened program (PIE, RELRO, BIND_NOW, stack protector)" ON)

if(QUILLET_HARDENING AND NOT WIN32 AND NOT APPLE
   AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_compile_options(-fstack-protector-strong)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
    # Fortified calls need the optimizer, and the sanitizers replace the same
    # calls themselves. A level that the caller chose already is kept (Debian's
    # packaging tools put theirs into the compiler flags).
    if(NOT QUILLET_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
        add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
endif()
