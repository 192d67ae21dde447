# What an installation holds: the two programs, the desktop entry with its icons, the AppStream
# metainfo and the manual pages. The Debian package adds its service unit and settings on top.
include(GNUInstallDirs)

set(TEVRF_APP_ID org.tevrf.configurator)
set(TEVRF_DATA ${PROJECT_SOURCE_DIR}/data)

install(TARGETS tevrf tevrf-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TEVRF_DATA}/${TEVRF_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TEVRF_DATA}/${TEVRF_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TEVRF_DATA}/${TEVRF_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The manual pages name the version they describe.
foreach(page tevrf.1 tevrf-sim.1)
    configure_file(${TEVRF_DATA}/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# Bitmap icons for menus and docks that do not draw SVG, rendered from the one drawing at build time.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    set(icon_files)
    foreach(size 16 24 32 48 64 128 256)
        set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${TEVRF_APP_ID}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TEVRF_DATA}/${TEVRF_APP_ID}.svg
            DEPENDS ${TEVRF_DATA}/${TEVRF_APP_ID}.svg
            VERBATIM)
        list(APPEND icon_files ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(tevrf_icons ALL DEPENDS ${icon_files})
else()
    message(STATUS "rsvg-convert not found: only the scalable icon is installed")
endif()
