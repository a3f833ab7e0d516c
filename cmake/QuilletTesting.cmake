# GoogleTest: the installed package on a native build; built from Debian's
# source package when cross-compiling, where no target copy is installed.
if(CMAKE_CROSSCOMPILING)
    if(NOT TARGET GTest::gtest_main)
        set(QUILLET_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
        set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        add_subdirectory(${QUILLET_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
        # Recent GoogleTest sources (Debian 12 ships 1.12) define the GTest:: names themselves.
        foreach(lib gtest gtest_main gmock)
            if(NOT TARGET GTest::${lib})
                add_library(GTest::${lib} ALIAS ${lib})
            endif()
        endforeach()
    endif()
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# The Qt platform of the window tests that need no display server: offscreen;
# on Windows the real `windows` platform (our static Qt for Windows carries no
# offscreen plugin, and Windows needs no display server to open windows).
if(WIN32)
    set(QUILLET_TEST_QPA_PLATFORM windows)
else()
    set(QUILLET_TEST_QPA_PLATFORM offscreen)
endif()

# quillet_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...])
# One GoogleTest executable registered with ctest test by test.
function(quillet_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    quillet_warnings(${T_NAME})
    # Listing the tests starts the program; under Wine on a busy machine that
    # can take longer than the default five seconds.
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()
