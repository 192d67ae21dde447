# The Windows folder that runs as it is (build-win/dist): the two programs, every DLL they load
# (Qt, QCustomPlot, curl, mosquitto, OpenSSL, the mingw runtime) and the Qt plugins the program
# needs. `cmake --build build-win --target windows_folder` lays it out; the DLLs are found by
# walking the programs' imports through the cache's and the compiler's folders.
set(TEVRF_WINDOWS_DIST ${CMAKE_BINARY_DIR}/dist)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE TEVRF_MINGW_STDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(TEVRF_MINGW_RUNTIME_DIR ${TEVRF_MINGW_STDCXX} DIRECTORY)
set(TEVRF_WINDOWS_DLL_DIRS ${TEVRF_WINDOWS_PREFIX}/bin ${TEVRF_MINGW_RUNTIME_DIR}
    /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)
# The plugins: the Windows platform, the off-screen one (--headless draws its reports there), the
# native style, Schannel's TLS and the icon format.
set(TEVRF_WINDOWS_PLUGINS platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll
    tls/qschannelbackend.dll tls/qcertonlybackend.dll imageformats/qico.dll)
find_program(TEVRF_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
add_custom_target(windows_folder
    COMMAND ${CMAKE_COMMAND} -DDIST=${TEVRF_WINDOWS_DIST} -DOBJDUMP=${TEVRF_OBJDUMP}
            "-DPROGRAMS=$<TARGET_FILE:tevrf>;$<TARGET_FILE:tevrf-sim>"
            "-DDLL_DIRS=${TEVRF_WINDOWS_DLL_DIRS}" -DPLUGIN_DIR=${TEVRF_WINDOWS_PREFIX}/plugins
            "-DPLUGINS=${TEVRF_WINDOWS_PLUGINS}"
            -P ${PROJECT_SOURCE_DIR}/cmake/WindowsFolder.cmake
    DEPENDS tevrf tevrf-sim
    COMMENT "Laying out the Windows folder in ${TEVRF_WINDOWS_DIST}"
    VERBATIM)
