# The Windows side of the program's target: resources, GUI subsystem, deployment.
#
#   quillet_windows_resources(target)  adds app/quillet.rc (icon and version
#                                      information from the project's version)
#   quillet_windows_app(target)        the above, plus: a GUI-subsystem program
#                                      named quillet.exe, installed to the top of
#                                      the install prefix; with a shared Qt
#                                      followed by windeployqt, which copies the
#                                      Qt libraries and plugins it needs next to it
#
# Both do nothing on other platforms.
set(QUILLET_WINDOWS_APP_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quillet_windows_resources target)
    if(NOT WIN32)
        return()
    endif()
    set(generated ${CMAKE_BINARY_DIR}/generated/windows)
    configure_file(${QUILLET_WINDOWS_APP_CMAKE_DIR}/quillet_version.h.in
        ${generated}/quillet_version.h @ONLY)
    set(rc ${PROJECT_SOURCE_DIR}/app/quillet.rc)
    target_sources(${target} PRIVATE ${rc})
    # The resource compiler finds quillet_version.h and quillet.ico through these.
    set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY
        INCLUDE_DIRECTORIES ${generated} ${PROJECT_SOURCE_DIR}/app)
    set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY
        OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/app/quillet.ico ${generated}/quillet_version.h)
endfunction()

function(quillet_windows_app target)
    if(NOT WIN32)
        return()
    endif()
    quillet_windows_resources(${target})
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON OUTPUT_NAME quillet)

    install(TARGETS ${target} RUNTIME DESTINATION .)

    # A static Qt is linked into the program whole (plugins included): the one
    # file runs as it is, and such a Qt has no windeployqt. A shared Qt needs its
    # libraries and plugins beside the program, copied by windeployqt; it is
    # looked for when installing, so that configuring and building need no
    # deployment tool.
    get_target_property(qt_core_type Qt6::Core TYPE)
    if(qt_core_type STREQUAL "STATIC_LIBRARY")
        return()
    endif()
    set(windeployqt_hint "")
    if(TARGET Qt6::windeployqt)
        set(windeployqt_hint $<TARGET_FILE_DIR:Qt6::windeployqt>)
    elseif(TARGET Qt6::qmake)
        get_target_property(qmake Qt6::qmake IMPORTED_LOCATION)
        get_filename_component(windeployqt_hint "${qmake}" DIRECTORY)
    endif()
    install(CODE "
        find_program(quillet_windeployqt windeployqt HINTS \"${windeployqt_hint}\")
        if(NOT quillet_windeployqt)
            message(FATAL_ERROR \"windeployqt not found (looked beside ${windeployqt_hint} and on PATH): \"
                \"it copies the shared Qt libraries next to the installed program\")
        endif()
        message(STATUS \"windeployqt: \${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>\")
        execute_process(
            COMMAND \"\${quillet_windeployqt}\" --verbose 0
                \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>\"
            COMMAND_ERROR_IS_FATAL ANY)
    ")
endfunction()
