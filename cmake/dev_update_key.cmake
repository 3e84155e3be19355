# The dev preset signs its own releases: a key pair made once per clone and
# shared by its build folders, so the devserver of the Linux build signs what
# the cross-built Windows till accepts. The public key becomes the build's
# update key; the secret key never leaves the clone's build folder (the
# devserver reads it to sign its release feed).
set(_tallix_keydir ${PROJECT_SOURCE_DIR}/build/update-key)
if(NOT EXISTS ${_tallix_keydir}/minisign.pub.b64 OR NOT EXISTS ${_tallix_keydir}/minisign.key)
  file(MAKE_DIRECTORY ${_tallix_keydir})
  # The key maker runs on the build machine, so its compiler builds it, in a
  # cross build too.
  find_program(TALLIX_HOST_CC NAMES cc gcc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  execute_process(
    COMMAND ${TALLIX_HOST_CC} -O2 -o ${_tallix_keydir}/keygen ${CMAKE_CURRENT_LIST_DIR}/../tools/minisign_keygen.c -lsodium
    RESULT_VARIABLE _tallix_keygen_built
    ERROR_VARIABLE _tallix_keygen_log)
  if(_tallix_keygen_built EQUAL 0)
    execute_process(COMMAND ${_tallix_keydir}/keygen ${_tallix_keydir}
                    RESULT_VARIABLE _tallix_keygen_run ERROR_VARIABLE _tallix_keygen_log)
  endif()
  file(REMOVE ${_tallix_keydir}/keygen)
  if(NOT _tallix_keygen_built EQUAL 0 OR NOT _tallix_keygen_run EQUAL 0)
    message(FATAL_ERROR "Could not make the dev update key pair in ${_tallix_keydir}:\n${_tallix_keygen_log}")
  endif()
endif()
file(READ ${_tallix_keydir}/minisign.pub.b64 _tallix_dev_pub)
string(STRIP "${_tallix_dev_pub}" _tallix_dev_pub)
set(TALLIX_UPDATE_PUBKEY "${_tallix_dev_pub}" CACHE STRING "Base64 of the minisign public-key file that signs releases" FORCE)
set(TALLIX_DEV_UPDATE_SECRET_FILE ${_tallix_keydir}/minisign.key CACHE FILEPATH "Secret key of the dev update key pair (build folder only)" FORCE)
