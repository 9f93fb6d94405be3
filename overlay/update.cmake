# Self-update (core/update, its platform parts, the release tool) and translations (core/i18n, linked
# by the overlay's core: every shown text goes through its lookup).
set(_up "${CMAKE_CURRENT_LIST_DIR}")

# The release key's public half, built in. A release build names its own key's file here; the private
# half never enters the build (tools/veskar-release signs with it, outside).
set(VESKAR_RELEASE_PUBLIC_KEY "${_up}/core/update/release_key.pub" CACHE FILEPATH
    "the public release key (130 hex digits) the application trusts")
file(READ "${VESKAR_RELEASE_PUBLIC_KEY}" _release_key)
string(STRIP "${_release_key}" _release_key)
if(NOT _release_key MATCHES "^04[0-9a-fA-F]+$")
  message(FATAL_ERROR "${VESKAR_RELEASE_PUBLIC_KEY}: not an uncompressed P-256 public key in hex")
endif()
string(LENGTH "${_release_key}" _release_key_len)
if(NOT _release_key_len EQUAL 130)
  message(FATAL_ERROR "${VESKAR_RELEASE_PUBLIC_KEY}: ${_release_key_len} hex digits, not 130")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VESKAR_RELEASE_PUBLIC_KEY}")
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/core/update/release_key_hex.h"
     CONTENT "// Generated from the public release key file by the build.\n#pragma once\n#define VESKAR_RELEASE_KEY_HEX \"${_release_key}\"\n")

add_library(veskar_update STATIC
  ${_up}/core/update/app_updates.cpp
  ${_up}/core/update/get_transport.cpp
  ${_up}/core/update/install_plan.cpp
  ${_up}/core/update/manifest.cpp
  ${_up}/core/update/release_key.cpp
  ${_up}/core/update/transport.cpp
  ${_up}/core/update/update_service.cpp
  ${_up}/core/update/updater.cpp
  ${_up}/core/update/version.cpp
  ${_up}/${VESKAR_PLATFORM}/update/crypto_${VESKAR_PLATFORM}.cpp
  ${_up}/${VESKAR_PLATFORM}/update/handover_${VESKAR_PLATFORM}.cpp
  ${_up}/${VESKAR_PLATFORM}/update/transport_${VESKAR_PLATFORM}.cpp)
target_include_directories(veskar_update PUBLIC ${_up} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
target_link_libraries(veskar_update PUBLIC veskar_json veskar_common Threads::Threads)
if(WIN32)
  target_link_libraries(veskar_update PRIVATE bcrypt winhttp)
else()
  target_link_libraries(veskar_update PUBLIC OpenSSL::Crypto PRIVATE veskar_asio)
endif()
veskar_target_defaults(veskar_update)

set(_upt ${_up}/tests)
set(_up_serial)
if(WIN32)
  set(_up_serial SERIAL)  # the download lock and the installer's registry entries are per user
endif()
veskar_add_gtest(overlay_update_tests ${_up_serial} TIMEOUT 180
  SOURCES ${_upt}/update/update_test.cpp ${_upt}/update/update_flow_test.cpp ${_upt}/update/http_server.cpp
          ${_upt}/test_dirs.cpp
  LIBS veskar_update)
if(WIN32)
  target_link_libraries(overlay_update_tests PRIVATE ws2_32)
endif()
add_executable(update_test_installer ${_upt}/update/fake_installer.cpp)
veskar_target_defaults(update_test_installer)
set(_fake_installer "$<TARGET_FILE:update_test_installer>")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_fake_installer "Z:$<TARGET_FILE:update_test_installer>")
endif()
target_compile_definitions(overlay_update_tests PRIVATE "VESKAR_FAKE_INSTALLER=\"${_fake_installer}\"")
add_dependencies(overlay_update_tests update_test_installer)
# A process that stands for the running program while the installer's update test waits for it.
add_executable(update_test_waiter ${_upt}/update/waiter.cpp)
veskar_target_defaults(update_test_waiter)
# The application's update path in one program, for the end-to-end test of an installed Veskar.
add_executable(update_test_client ${_upt}/update/update_client.cpp)
target_link_libraries(update_test_client PRIVATE veskar_update)
veskar_target_defaults(update_test_client)

# en.json is built in as well: the program's texts are English even where the payload lacks the file.
set(_en_catalog "${_up}/core/i18n/catalogs/en.json")
file(READ "${_en_catalog}" _en_json)
if(_en_json MATCHES "\\)VESKARCATALOG\"")
  message(FATAL_ERROR "${_en_catalog}: holds the raw string's end marker")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_en_catalog}")
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/core/i18n/en_catalog.inc"
     CONTENT "R\"VESKARCATALOG(@_en_json@)VESKARCATALOG\"\n" @ONLY)

add_library(veskar_i18n STATIC
  ${_up}/core/i18n/catalog.cpp
  ${_up}/core/i18n/plural.cpp
  ${_up}/core/i18n/language.cpp
  ${_up}/core/i18n/tr.cpp
  ${_up}/${VESKAR_PLATFORM}/i18n/system_language_${VESKAR_PLATFORM}.cpp)
target_include_directories(veskar_i18n PUBLIC ${_up} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
target_link_libraries(veskar_i18n PUBLIC veskar_json veskar_common)
veskar_target_defaults(veskar_i18n)

veskar_add_gtest(overlay_i18n_tests
  SOURCES ${_upt}/i18n/translation_test.cpp ${_upt}/test_dirs.cpp
  LIBS veskar_i18n veskar_overlay_ui_core)
set(_catalogs "${_up}/core/i18n/catalogs")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_catalogs "Z:${_catalogs}")
endif()
set(_overlay_src "${_up}")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_overlay_src "Z:${_up}")
endif()
target_compile_definitions(overlay_i18n_tests PRIVATE "VESKAR_CATALOG_DIR=\"${_catalogs}\""
                                                      "VESKAR_OVERLAY_SOURCE_DIR=\"${_overlay_src}\"")

# The release tool: a host program (Linux), with libcrypto for its key files.
if(NOT WIN32)
  add_executable(veskar-release ${PROJECT_SOURCE_DIR}/tools/veskar-release/main.cpp)
  target_link_libraries(veskar-release PRIVATE veskar_update OpenSSL::Crypto)
  veskar_target_defaults(veskar-release)
  add_test(NAME SelfUpdateReleaseTool.KeygenSignVerify
           COMMAND bash "${PROJECT_SOURCE_DIR}/tools/veskar-release/release_tool_test.sh"
                   "$<TARGET_FILE:veskar-release>" "${CMAKE_CURRENT_BINARY_DIR}/release-tool-test")
  set_tests_properties(SelfUpdateReleaseTool.KeygenSignVerify PROPERTIES TIMEOUT 60
                       PASS_REGULAR_EXPRESSION "release tool: all cases passed")
endif()

veskar_add_fuzzer(update_manifest SOURCES ${_upt}/update/manifest_fuzz.cpp LIBS veskar_update)

# The update source over https, against openssl's TLS server on loopback.
find_program(VESKAR_OPENSSL_CLI openssl)
if(VESKAR_OPENSSL_CLI)
  set(_tls_args "$<TARGET_FILE:update_test_client>" "${CMAKE_CURRENT_BINARY_DIR}/update-tls-test")
  if(WIN32)
    list(APPEND _tls_args wine)
  endif()
  add_test(NAME SelfUpdateTls.UntrustedCertificateRefusedTrustedTaken
           COMMAND bash "${_upt}/update/tls_test.sh" ${_tls_args})
  set_tests_properties(SelfUpdateTls.UntrustedCertificateRefusedTrustedTaken PROPERTIES TIMEOUT 120
                       PASS_REGULAR_EXPRESSION "update over https: all cases passed")
endif()
