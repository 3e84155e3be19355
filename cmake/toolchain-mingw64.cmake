# Cross-compiles for 64-bit Windows with Debian's mingw-w64 compilers. The
# -posix variants: their C++ runtime has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TALLIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALLIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALLIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TALLIX_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${TALLIX_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${TALLIX_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# The dependency prefix made by scripts/windows-deps.sh, found through the
# link it leaves in the clone unless named otherwise.
if(NOT TALLIX_WINDOWS_PREFIX)
  if(DEFINED ENV{TALLIX_WINDOWS_PREFIX})
    set(TALLIX_WINDOWS_PREFIX $ENV{TALLIX_WINDOWS_PREFIX})
  else()
    set(TALLIX_WINDOWS_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build/windows-prefix)
  endif()
endif()
# Spelled through the link, not resolved: include paths then stay the same
# when the prefix's key changes, and ccache keeps our objects.
get_filename_component(TALLIX_WINDOWS_PREFIX "${TALLIX_WINDOWS_PREFIX}" ABSOLUTE)
if(NOT EXISTS ${TALLIX_WINDOWS_PREFIX}/.complete)
  message(FATAL_ERROR "No Windows dependency prefix at ${TALLIX_WINDOWS_PREFIX}: run scripts/windows-deps.sh (make windows does)")
endif()
# try_compile projects read this file again, with neither the cache nor the link.
set(ENV{TALLIX_WINDOWS_PREFIX} ${TALLIX_WINDOWS_PREFIX})

# Only the prefix and the compiler's own sysroot; never the Linux headers and
# libraries (Boost and nlohmann-json reach the prefix as links to Debian's).
set(CMAKE_FIND_ROOT_PATH ${TALLIX_WINDOWS_PREFIX} /usr/${TALLIX_MINGW_TRIPLET})
set(CMAKE_PREFIX_PATH ${TALLIX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${TALLIX_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${TALLIX_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# One self-contained executable (no libstdc++, winpthread or libgcc DLLs);
# big-obj because heavily templated objects pass the default section limit.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests built for Windows run under wine64 (scripts/run-windows-tests.sh sets
# up its prefix and a persistent wineserver).
find_program(TALLIX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TALLIX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLIX_WINE64})
endif()
