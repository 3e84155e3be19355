# A release build checks every downloaded installer against this key; without
# one it would fetch each update and then refuse it. Also runs as a script
# (cmake -DTALLIX_PRESET=... -DTALLIX_UPDATE_PUBKEY=... -P) for its test.
if(TALLIX_PRESET STREQUAL "release" AND NOT "${TALLIX_UPDATE_PUBKEY}" MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR
    "The release preset needs the update key: TALLIX_UPDATE_PUBKEY, the Base64 of the minisign "
    "public-key file that signs releases (set it in the environment or pass "
    "-DTALLIX_UPDATE_PUBKEY=<key> to cmake --preset release).")
endif()
