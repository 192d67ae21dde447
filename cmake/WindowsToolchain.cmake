# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for
# std::thread and std::mutex), against the libraries ./scripts/windows builds into its cache.
# The cache's prefix comes from -DTEVRF_WINDOWS_PREFIX=... or the environment of the same name
# (env.sh in the cache exports it); try_compile runs inherit it through the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TEVRF_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TEVRF_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TEVRF_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TEVRF_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TEVRF_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TEVRF_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TEVRF_WINDOWS_PREFIX AND DEFINED ENV{TEVRF_WINDOWS_PREFIX})
    set(TEVRF_WINDOWS_PREFIX $ENV{TEVRF_WINDOWS_PREFIX})
endif()
if(TEVRF_WINDOWS_PREFIX)
    set(ENV{TEVRF_WINDOWS_PREFIX} ${TEVRF_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEVRF_WINDOWS_PREFIX)

# Headers and libraries from the mingw sysroot and the cache only; programs (moc, rcc) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TEVRF_MINGW_TRIPLET} ${TEVRF_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libmosquitto) looks into the cache, never at the host's libraries.
if(TEVRF_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} ${TEVRF_WINDOWS_PREFIX}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
