# The Windows packages of the program, made by CPack (`cpack` in the build
# folder, or the windows_package test):
#   quillet-<version>-win64.exe  an installer (NSIS, Debian's makensis when
#                                cross-building): quillet.exe under Program
#                                Files\Quillet, a Start-menu entry "Morvane", an
#                                uninstaller and its entry in the installed
#                                programs list
#   quillet-<version>-win64.zip  the same files, for users who do not install
# Included by QuilletPackaging.cmake, which sets what every package says about
# the program and then includes CPack.
set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PACKAGE_FILE_NAME "quillet-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Quillet")
# One key for every version: an update replaces the installed copy.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Quillet")
# quillet.exe is installed at the top of the install folder; Start-menu entry
# "Morvane" (the window's title) for it.
set(CPACK_PACKAGE_EXECUTABLES "quillet;Morvane")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer for a 64-bit program: its registry entries and folders are
# the 64-bit ones, and it runs where only 64-bit Windows programs run (Debian's
# Wine without wine32, for one). Debian's NSIS has the amd64-unicode stubs.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_DISPLAY_NAME "Morvane")
set(CPACK_NSIS_PACKAGE_NAME "Morvane")
set(CPACK_NSIS_INSTALLED_ICON_NAME "quillet.exe")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/app/quillet.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/app/quillet.ico")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The program is linked with debugging information (RelWithDebInfo); what is
# shipped is stripped: 40 MB become about 20.
set(CPACK_STRIP_FILES ON)
