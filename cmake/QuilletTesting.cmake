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

# The tests that use the X server test.sh starts ($DISPLAY) share its keyboard
# grabs, focus and windows: they carry this resource lock, so that `ctest -j`
# runs them one at a time and gives the result of a serial run.
set(QUILLET_X_SERVER_LOCK x_server)
# The labels of the tests that use that X server.
set(QUILLET_X_SERVER_LABELS xvfb x11)
# test.sh reads them from the build, to run those tests one at a time.
file(WRITE ${CMAKE_BINARY_DIR}/quillet-x-server-labels.txt "${QUILLET_X_SERVER_LABELS}")
# The labels of the tests that need a session bus of the portal track
# (scripts/portal-track.sh runs them there); test.sh's own runs leave them out,
# so that no run skips a test.
set(QUILLET_BUS_LABELS portal portal-program portal-desktop gnome)
file(WRITE ${CMAKE_BINARY_DIR}/quillet-bus-labels.txt "${QUILLET_BUS_LABELS}")

# quillet_add_test(NAME name SOURCES ... LIBS ... [LABELS label] [ENVIRONMENT entry]
#                  [X11_SESSION])
# One GoogleTest executable registered with ctest test by test. A label of
# QUILLET_X_SERVER_LABELS gives every test of it the X server's lock.
#
# Those tests, and any given X11_SESSION, mean X11 (Linux): they run as in an
# X11 session whatever session the developer runs them from, so that a test
# run inside a Plasma or GNOME Wayland session never asks that desktop for the
# keys: no WAYLAND_DISPLAY, XDG_SESSION_TYPE=x11, and Qt on xcb unless the
# test names its own Qt platform in ENVIRONMENT.
function(quillet_add_test)
    cmake_parse_arguments(T "X11_SESSION" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    quillet_warnings(${T_NAME})
    # The properties reach the discovered tests as one flat list of names and
    # values (this CMake's GoogleTest module keeps no nested lists): one label
    # and one environment entry at most, and no empty value, which would vanish
    # and shift the pairs.
    list(LENGTH T_LABELS labelCount)
    list(LENGTH T_ENVIRONMENT environmentCount)
    if(labelCount GREATER 1 OR environmentCount GREATER 1)
        message(FATAL_ERROR "${T_NAME}: one label and one environment entry at most")
    endif()
    set(properties LABELS "${T_LABELS}")
    if(T_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(T_LABELS IN_LIST QUILLET_X_SERVER_LABELS)
        list(APPEND properties RESOURCE_LOCK ${QUILLET_X_SERVER_LOCK})
    endif()
    # Listing the tests starts the program; under Wine on a busy machine that
    # can take longer than the default five seconds.
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        TEST_LIST ${T_NAME}_TESTS
        PROPERTIES ${properties})
    if(NOT WIN32 AND (T_X11_SESSION OR T_LABELS IN_LIST QUILLET_X_SERVER_LABELS))
        set(session "WAYLAND_DISPLAY=unset:" "XDG_SESSION_TYPE=set:x11")
        if(NOT T_ENVIRONMENT MATCHES "^QT_QPA_PLATFORM=")
            list(APPEND session "QT_QPA_PLATFORM=set:xcb")
        endif()
        # A list of its own, so set on the discovered tests after discovery
        # (the properties above reach them as one flat list): ctest includes
        # this file after the one that lists them.
        set(pin ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_x11_session.cmake)
        file(WRITE ${pin}
            "if(${T_NAME}_TESTS)\n"
            "    set_tests_properties(\${${T_NAME}_TESTS}\n"
            "        PROPERTIES ENVIRONMENT_MODIFICATION \"${session}\")\n"
            "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${pin})
    endif()
endfunction()
