# The Windows build's dependencies, all from the prefix of scripts/windows-deps.sh
# (static libraries; its pkg-config files give complete link lines). The targets
# carry the names the Linux build's find modules give, so an area's
# CMakeLists.txt links the same names on both systems.
if(NOT TALLIX_WINDOWS_PREFIX)
  message(FATAL_ERROR "The Windows build needs cmake/toolchain-mingw64.cmake (the windows preset)")
endif()

# Static archives only: the import libraries (.dll.a) of the mingw sysroot
# would make the program need zlib's and winpthread's DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# The prefix as the toolchain spells it, not the one written in the .pc files.
set(PKG_CONFIG_ARGN --define-prefix)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED CONFIG)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

foreach(component uc i18n data)
  if(NOT TARGET ICU::${component})
    add_library(ICU::${component} INTERFACE IMPORTED)
    target_link_libraries(ICU::${component} INTERFACE PkgConfig::ICU)
  endif()
endforeach()
if(NOT TARGET CURL::libcurl)
  add_library(CURL::libcurl INTERFACE IMPORTED)
  target_link_libraries(CURL::libcurl INTERFACE PkgConfig::CURL)
endif()

# The WebView2 SDK (NuGet Microsoft.Web.WebView2): headers, and the loader as
# the DLL that ships beside the executable.
set(TALLIX_WEBVIEW2_DIR ${TALLIX_WINDOWS_PREFIX}/webview2)
set(TALLIX_WEBVIEW2_INCLUDE_DIR ${TALLIX_WEBVIEW2_DIR}/include)
set(TALLIX_WEBVIEW2_LOADER_DLL ${TALLIX_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
set(TALLIX_WEBVIEW2_LOADER_STATIC_LIB ${TALLIX_WEBVIEW2_DIR}/x64/WebView2LoaderStatic.lib)
file(READ ${TALLIX_WEBVIEW2_DIR}/VERSION TALLIX_WEBVIEW2_VERSION)
string(STRIP "${TALLIX_WEBVIEW2_VERSION}" TALLIX_WEBVIEW2_VERSION)
if(NOT EXISTS ${TALLIX_WEBVIEW2_INCLUDE_DIR}/WebView2.h OR NOT EXISTS ${TALLIX_WEBVIEW2_LOADER_DLL})
  message(FATAL_ERROR "The WebView2 SDK is missing from ${TALLIX_WEBVIEW2_DIR}")
endif()
add_library(Tallix::webview2_sdk INTERFACE IMPORTED)
target_include_directories(Tallix::webview2_sdk SYSTEM INTERFACE ${TALLIX_WEBVIEW2_INCLUDE_DIR})
