# Packages as users of this platform expect them (scripts/package): a .deb that installs under /usr
# with its dependencies taken from the libraries the programs link (dpkg-shlibdeps), and a portable
# .tar.gz of the same files. What goes in is what the install rules name: the client, its desktop
# entry and icons, and the catalog tool.
set(CPACK_PACKAGE_NAME tamsel)
set(CPACK_PACKAGE_VENDOR "Tamsel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tamsel工具箱: install, start and update small tools from one catalog")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop client that keeps a curated catalog of small tools: it installs a tool with one click,\n\
starts, stops, updates and removes it. Also holds tamsel-catalog-tool for publishing a catalog.")
set(CPACK_PACKAGE_CONTACT "Tamsel maintainers <maintainers@tamsel.example>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Needed at run time but not linked: the web engine's helper process and the X11 platform plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-portable")

include(CPack)
