# Install rules and the Debian package.
#   cmake --build build --target package   ->  build/tagwright_<version>_amd64.deb
# The package installs both programs, the desktop entry, the AppStream
# metainfo and the application icon at the hicolor theme's sizes (scaled at
# build time from the 1024 x 1024 icon the program embeds). Library
# dependencies are computed by dpkg-shlibdeps; the programs' other run-time
# needs are listed by hand below.
include(GNUInstallDirs)

set(TW_APP_ID org.tagwright.Tagwright)
set(TW_ICON_SIZES 16 22 24 32 48 64 128 256 512)

install(TARGETS tagwright-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET tagwright)
  install(TARGETS tagwright RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  add_executable(tw_icon_sizes ${CMAKE_CURRENT_LIST_DIR}/icon_sizes.cpp)
  target_link_libraries(tw_icon_sizes PRIVATE PNG::PNG tw_warnings)
  set_target_properties(tw_icon_sizes PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  set(TW_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/icons)
  set(TW_ICON_FILES)
  foreach(size ${TW_ICON_SIZES})
    list(APPEND TW_ICON_FILES ${TW_ICON_DIR}/${size}x${size}/apps/${TW_APP_ID}.png)
  endforeach()
  add_custom_command(OUTPUT ${TW_ICON_FILES}
    COMMAND tw_icon_sizes ${CMAKE_SOURCE_DIR}/resources/app_icon.png ${TW_ICON_DIR} ${TW_APP_ID} ${TW_ICON_SIZES}
    DEPENDS tw_icon_sizes ${CMAKE_SOURCE_DIR}/resources/app_icon.png
    COMMENT "Scaling the application icon to the hicolor sizes")
  add_custom_target(tw_icons ALL DEPENDS ${TW_ICON_FILES})
  install(DIRECTORY ${TW_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

  configure_file(${CMAKE_CURRENT_LIST_DIR}/${TW_APP_ID}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/packaging/${TW_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TW_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${TW_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# ---- CPack: one Debian package ------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tagwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tagwright developers <noreply@tagwright.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Edit the tags of DICOM files safely and in bulk")
set(CPACK_PACKAGE_DESCRIPTION
    "Scans folders of DICOM files, applies an ordered list of edit rules to their text tags, shows every change in a dry-run preview and writes verified copies into a separate output directory; source files are never touched. Includes a desktop application (Chinese user interface) and the tagwright-cli command-line front end.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tagwright_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded, read or started at run time, so no library link shows them: the
# OpenGL library SDL opens for the window, the CJK font the window draws
# with, a program for the native file dialogs (either one does) and the
# file-manager opener.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, fonts-noto-cjk, zenity | kdialog, xdg-utils")
# Greek, Cyrillic, Hebrew, Arabic and Thai names are drawn with these faces
# when present; without them the CJK font draws what it has.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core")
include(CPack)
