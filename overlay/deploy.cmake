# Plugin deployment into Mumble: the decisions (core/deploy, portable) and the platform services
# behind core/deploy/deploy_env.h (win32/deploy or posix/deploy). The overlay program links it.
# Sources are named from the overlay's folder (CMake reads a relative source name from there).

add_library(veskar_overlay_deploy STATIC
  core/deploy/deployment.cpp
  core/deploy/mumble_settings.cpp
  core/deploy/paths.cpp
  core/deploy/version.cpp
  ${VESKAR_PLATFORM}/deploy/deploy_env_${VESKAR_PLATFORM}.cpp
  ${VESKAR_PLATFORM}/deploy/sha1_${VESKAR_PLATFORM}.cpp)
target_include_directories(veskar_overlay_deploy PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/core)
target_link_libraries(veskar_overlay_deploy PUBLIC veskar_json PRIVATE veskar_common)
veskar_target_defaults(veskar_overlay_deploy)
if(WIN32)
  target_link_libraries(veskar_overlay_deploy PRIVATE bcrypt shell32 ole32 advapi32)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  target_link_libraries(veskar_overlay_deploy PRIVATE OpenSSL::Crypto)
endif()

# A tiny shared library the tests load in place of the plugin, as Mumble keeps its loaded plugin.
add_library(deploy_probe_plugin SHARED tests/deploy/probe_plugin.cpp)
veskar_target_defaults(deploy_probe_plugin)

# A do-nothing program that the tests copy under Mumble's process name to make "Mumble" run.
add_executable(deploy_standin tests/deploy/standin.cpp)
veskar_target_defaults(deploy_standin)

veskar_add_gtest(deploy_tests
  SOURCES
    tests/deploy/test_support.cpp
    tests/test_dirs.cpp
    tests/deploy/support_${VESKAR_PLATFORM}.cpp
    tests/deploy/version_test.cpp
    tests/deploy/mumble_settings_test.cpp
    tests/deploy/deploy_env_test.cpp
    tests/deploy/deployment_test.cpp
  LIBS veskar_overlay_deploy veskar_common)
target_compile_definitions(deploy_tests PRIVATE
  VESKAR_DEPLOY_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/deploy/fixtures"
  VESKAR_DEPLOY_STANDIN="$<TARGET_FILE:deploy_standin>"
  VESKAR_DEPLOY_PROBE="$<TARGET_FILE:deploy_probe_plugin>")
add_dependencies(deploy_tests deploy_standin deploy_probe_plugin)
if(WIN32)
  target_link_libraries(deploy_tests PRIVATE advapi32)
else()
  target_link_libraries(deploy_tests PRIVATE ${CMAKE_DL_LIBS})
endif()
