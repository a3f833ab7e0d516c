# Packages made from the installation with CPack (`cpack -G <generator>` in the
# build folder after the build). What every package says about the program comes
# first; then each platform's generators. Included once, at the end of the top
# CMakeLists.txt, after every install rule.
#
# Linux: a Debian package, quillet_<version>_<arch>.deb, with its dependencies
# computed by dpkg-shlibdeps (dpkg-dev) from the program's libraries:
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build
#   (cd build && cpack -G DEB)
# Windows: quillet-<version>-win64.exe (NSIS) and .zip, see
# QuilletWindowsPackaging.cmake.

# Values reach CPack as written here (quotes and semicolons included).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR "Quillet developers")
set(CPACK_PACKAGE_CONTACT "Quillet developers <quillet@users.noreply.github.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/quillet/quillet")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "one line of Python: a dict, list or tuple literal of strings")
# Lines as they appear in the package's description (CPack does not wrap them).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A small desktop tool, Morvane, for Python programmers who want one correct"
    "line of code, fast, from any program: pick Dictionary, List or Tuple, enter"
    "the items row by row, name the variable, and copy a line such as"
    "zov={\"a\":\"1\"} or zov=[\"x\",\"y\"]. Every item is written as a double-quoted"
    "string."
    ""
    "F2, Insert and Delete are system-wide hot keys for Modify, Add and Delete,"
    "so rows can be entered while another program has the focus: grabbed on X11,"
    "and asked of the desktop through its GlobalShortcuts portal on Wayland"
    "(KDE Plasma, GNOME, Hyprland). The interface is in Simplified Chinese.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quillet)
# The installed program carries no symbols; debuggers use the build folder's copy.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_NAME quillet)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
    # The libraries' packages, from dpkg-shlibdeps; and the font that draws the
    # Chinese captions, which the program asks for by name.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
elseif(WIN32)
    # Windows: an installer and a ZIP (cmake/QuilletWindowsPackaging.cmake).
    include(QuilletWindowsPackaging)
endif()

include(CPack)
