# The dev preset signs its own releases: a key pair made once per build folder.
# The public key becomes this build's update key; the secret key never leaves
# the build folder (the devserver reads it to sign its release feed).
set(_tallix_keydir ${CMAKE_BINARY_DIR}/update-key)
if(NOT EXISTS ${_tallix_keydir}/minisign.pub.b64 OR NOT EXISTS ${_tallix_keydir}/minisign.key)
  file(MAKE_DIRECTORY ${_tallix_keydir})
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(_TALLIX_KEYGEN_SODIUM REQUIRED libsodium)
  try_run(_tallix_keygen_run _tallix_keygen_built
    ${_tallix_keydir}/keygen-build
    ${CMAKE_CURRENT_LIST_DIR}/../tools/minisign_keygen.c
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${_TALLIX_KEYGEN_SODIUM_INCLUDE_DIRS}"
    LINK_LIBRARIES ${_TALLIX_KEYGEN_SODIUM_LINK_LIBRARIES}
    COMPILE_OUTPUT_VARIABLE _tallix_keygen_log
    ARGS ${_tallix_keydir})
  if(NOT _tallix_keygen_built OR NOT _tallix_keygen_run EQUAL 0)
    message(FATAL_ERROR "Could not make the dev update key pair in ${_tallix_keydir}:\n${_tallix_keygen_log}")
  endif()
endif()
file(READ ${_tallix_keydir}/minisign.pub.b64 _tallix_dev_pub)
string(STRIP "${_tallix_dev_pub}" _tallix_dev_pub)
set(TALLIX_UPDATE_PUBKEY "${_tallix_dev_pub}" CACHE STRING "Base64 of the minisign public-key file that signs releases" FORCE)
set(TALLIX_DEV_UPDATE_SECRET_FILE ${_tallix_keydir}/minisign.key CACHE FILEPATH "Secret key of the dev update key pair (build folder only)" FORCE)
