# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix threading flavour, which
# std::thread and Qt need). Used for the third-party libraries of scripts/windows and for the
# launcher itself; TW_MINGW_PREFIX names the folder the libraries were installed into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TW_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TW_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TW_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TW_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TW_MINGW_PREFIX AND DEFINED ENV{TW_MINGW_PREFIX})
    set(TW_MINGW_PREFIX "$ENV{TW_MINGW_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TW_MINGW_TRIPLE} ${TW_MINGW_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TW_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libraries only: the executable imports nothing but Windows' own DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# The libraries of the cache are found through their pkg-config files, with what a static link
# needs besides them (Windows' socket, certificate and crypto libraries behind libcurl).
if(TW_MINGW_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${TW_MINGW_PREFIX}/lib/pkgconfig:/usr/${TW_MINGW_TRIPLE}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(PKG_CONFIG_ARGN --static)
    list(APPEND CMAKE_PREFIX_PATH ${TW_MINGW_PREFIX})
endif()
# Static libraries whose headers would otherwise ask for DLL imports.
set(CMAKE_C_FLAGS_INIT "-DSODIUM_STATIC -DCURL_STATICLIB")
set(CMAKE_CXX_FLAGS_INIT "-DSODIUM_STATIC -DCURL_STATICLIB")
