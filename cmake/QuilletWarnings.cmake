# Strict warnings for the project's own targets. Third-party code (GoogleTest,
# Qt's generated files) is not built through this function and keeps its own flags.
#
# QUILLET_WERROR (off by default, so that a user's or a distribution's newer
# compiler cannot stop the build over a new warning) makes every warning an
# error; ./test.sh and CI turn it on.
option(QUILLET_WERROR "Treat the project's warnings as errors" OFF)

function(quillet_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8
            $<$<BOOL:${QUILLET_WERROR}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
            -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
            -Wnull-dereference -Wformat=2
            $<$<BOOL:${QUILLET_WERROR}>:-Werror>)
        # GCC 12 at -O3 reports a false -Wrestrict inside libstdc++ ("__builtin_memcpy
        # ... may overlap", char_traits.h) for `"text" + std::string&&` (GCC bug
        # 105651). Which call sites trip it changes with inlining, so it cannot be
        # dodged one site at a time: only that compiler series, and only in the
        # configurations that optimize at -O3 (Release by default), lose the
        # warning. The others, which the suite builds, keep it as an error.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
           AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
           AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
            set(o3_configs "")
            foreach(config Debug Release RelWithDebInfo MinSizeRel ${CMAKE_BUILD_TYPE})
                string(TOUPPER "${config}" upper)
                if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" MATCHES "(^| )-O3( |$)")
                    list(APPEND o3_configs ${config})
                endif()
            endforeach()
            if(o3_configs)
                list(REMOVE_DUPLICATES o3_configs)
                list(JOIN o3_configs "," o3_configs)
                target_compile_options(${target} PRIVATE
                    $<$<CONFIG:${o3_configs}>:-Wno-restrict>)
            endif()
        endif()
    endif()
endfunction()
