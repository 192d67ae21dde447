# Warnings and sanitizers, applied per target so that third-party code is left alone.
function(tevrf_target target)
    tevrf_unity_exclusions(${target})
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
    if(TEVRF_SANITIZE STREQUAL "address")
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
        if(TEVRF_FUZZ_TARGETS AND target IN_LIST TEVRF_FUZZED_LAYERS)
            # Coverage for libFuzzer in the layers its targets reach; the tests that link them
            # get the sanitizer runtime's no-op hooks.
            target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
        endif()
    elseif(TEVRF_SANITIZE STREQUAL "thread")
        target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=thread)
    elseif(TEVRF_SANITIZE STREQUAL "fuzzer")
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    elseif(NOT TEVRF_SANITIZE STREQUAL "")
        message(FATAL_ERROR "TEVRF_SANITIZE must be empty, address, thread or fuzzer")
    endif()
endfunction()

# The layers the fuzz targets link: built with coverage when the fuzz targets share the ASan tree.
set(TEVRF_FUZZED_LAYERS tevrf_base tevrf_link tevrf_protocol tevrf_engine tevrf_services tevrf_model
    tevrf_session tevrf_plant tevrf_web)

# Unity builds (-DCMAKE_UNITY_BUILD=ON, as ./scripts/test and the package build do it) compile a
# target's files a few at a time as one unit: a quarter of the compile time, since the inline code
# of the headers is compiled once for them all. Files that cannot share a unit with others (their
# system headers clash, or a helper's name does) are compiled alone.
set(TEVRF_UNITY_ALONE
    serial_baud_posix.cpp   # the kernel's termios beside the C library's
    pty_line.cpp            # the same
    serial_port_posix.cpp   # a steady Clock, msLeft and errnoText of its own
    tcp_line_client_posix.cpp  # the same
    tcp_line_client_win.cpp    # the same
    serial_port_win.cpp     # SystemErrorText of its own
    serial_calls_win.cpp    # <windows.h> and <setupapi.h> with helpers of their own
    param_tev_window.cpp    # kNameColumnWidth, as in param_sens_dialog.cpp
)
function(tevrf_unity_exclusions target)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        get_filename_component(name ${source} NAME)
        if(name IN_LIST TEVRF_UNITY_ALONE)
            set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()
