# cmake -DSRC=<source folder> -P check_os_headers.cmake
# Fails, naming each place, when a file under SRC outside platform/ includes an
# operating-system header (Windows, POSIX, Linux, GTK/GLib, WebKit, CUPS,
# libsecret) or one of the per-OS implementations of platform/linux|windows.
# Those belong behind the interfaces of platform/, chosen by the build.
if(NOT SRC)
  message(FATAL_ERROR "check_os_headers: pass -DSRC=<source folder>")
endif()
# Matched against the lower-cased header name between <> or "".
set(_os_header "^(windows|winsock2|ws2tcpip|wincred|winspool|winhttp|wininet|winreg|winbase|winuser|shlobj|shellapi|shlwapi|objbase|combaseapi|knownfolders|netlistmgr|msi|sddl|aclapi|io|direct|process|wrl|webview2|unistd|fcntl|poll|dlfcn|pwd|grp|spawn|signal|pthread|dirent|termios|netdb|syslog|sys/.*|linux/.*|netinet/.*|arpa/.*|gtk/.*|gdk/.*|gdk-pixbuf/.*|webkit2/.*|jsc/.*|libsoup/.*|gio/.*|glib.*|gobject/.*|cups/.*|libsecret/.*|wrl/.*)(\\.h)?$")
set(_os_impl "^platform/(linux|windows)/")
get_filename_component(SRC "${SRC}" ABSOLUTE)
set(_bad 0)
file(GLOB_RECURSE _files ${SRC}/*.h ${SRC}/*.cc ${SRC}/*.in)
foreach(_file IN LISTS _files)
  file(RELATIVE_PATH _rel ${SRC} ${_file})
  if(_rel MATCHES "^platform/")
    continue()
  endif()
  file(STRINGS ${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(_line IN LISTS _includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" _name "${_line}")
    string(TOLOWER "${_name}" _lower)
    if(_lower MATCHES "${_os_header}" OR _lower MATCHES "${_os_impl}")
      message(SEND_ERROR "${_rel}: includes ${_name}, which belongs behind platform/")
      math(EXPR _bad "${_bad} + 1")
    endif()
  endforeach()
endforeach()
if(_bad GREATER 0)
  message(FATAL_ERROR "${_bad} operating-system include(s) outside platform/")
endif()
message(STATUS "Operating-system headers stay in platform/")
