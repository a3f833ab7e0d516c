# quillet_window_icon(target): builds the renderings of the installed icon
# (dist/icons, the sizes of dist/icons/sizes) into `target` as Qt resources
# under :/icons, for its main window's icon.
function(quillet_window_icon target)
    find_package(Qt6 REQUIRED COMPONENTS Gui)
    set(renderings "")
    foreach(size ${QUILLET_ICON_SIZES})
        list(APPEND renderings
            ${PROJECT_SOURCE_DIR}/dist/icons/hicolor/${size}x${size}/apps/io.github.quillet.Quillet.png)
    endforeach()
    qt_add_resources(${target} ${target}_window_icon PREFIX /icons
        BASE ${PROJECT_SOURCE_DIR}/dist/icons/hicolor FILES ${renderings})
endfunction()
