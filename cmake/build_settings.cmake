# Build settings, fixed at build time. The dev and bench presets point the
# client at the local tallix-devserver (the desktop window reaches no other
# server); the release preset at the hosted platform.
if(TALLIX_PRESET STREQUAL "dev" OR TALLIX_PRESET STREQUAL "bench")
  set(_prod "http://127.0.0.1:8787")
  set(_backend "http://127.0.0.1:8787")
else()
  set(_prod "https://app.tallix.cl")
  set(_backend "https://tallix-platform.supabase.co")
endif()
set(TALLIX_PRODUCTION_URL "${_prod}" CACHE STRING "Production server URL")
set(TALLIX_CONFIGURED_URL "${_prod}" CACHE STRING "Configured server URL")
set(TALLIX_LEGACY_PREVIEW_HOST "tallix-pos.vercel.app" CACHE STRING "Former preview deployment host")
# A host name; a value with a scheme (dev) is used as the base URL as it stands.
set(TALLIX_BACKEND_HOST "${_backend}" CACHE STRING "Hosted backend (release feed, Realtime)")
set(TALLIX_DOWNLOAD_PAGE_URL "https://tallix.cl/descargar" CACHE STRING "Product download page")
set(TALLIX_MAKER_WEB "www.tallix.cl" CACHE STRING "Maker web address printed on receipts")
set(TALLIX_DEV_UI_URL "http://127.0.0.1:5173" CACHE STRING "Vite dev server address")
set(TALLIX_UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file that signs releases")

# The dev preset makes its own update key pair; the devserver signs with it.
if(TALLIX_PRESET STREQUAL "dev")
  include(${CMAKE_CURRENT_LIST_DIR}/dev_update_key.cmake)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/update_key_check.cmake)
