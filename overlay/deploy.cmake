# Plugin deployment into Mumble: the decisions (core/deploy, portable) and the platform services
# behind core/deploy/deploy_env.h (win32/deploy or posix/deploy). The overlay program links it.
set(_deploy_dir "${CMAKE_CURRENT_SOURCE_DIR}")

add_library(veskar_overlay_deploy STATIC
  ${_deploy_dir}/core/deploy/deployment.cpp
  ${_deploy_dir}/core/deploy/mumble_settings.cpp
  ${_deploy_dir}/core/deploy/paths.cpp
  ${_deploy_dir}/core/deploy/version.cpp
  ${_deploy_dir}/${VESKAR_PLATFORM}/deploy/deploy_env_${VESKAR_PLATFORM}.cpp
  ${_deploy_dir}/${VESKAR_PLATFORM}/deploy/sha1_${VESKAR_PLATFORM}.cpp)
target_include_directories(veskar_overlay_deploy PUBLIC ${_deploy_dir}/core)
target_link_libraries(veskar_overlay_deploy PUBLIC veskar_json PRIVATE veskar_common)
veskar_target_defaults(veskar_overlay_deploy)
if(WIN32)
  target_link_libraries(veskar_overlay_deploy PRIVATE bcrypt shell32 ole32 advapi32)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  target_link_libraries(veskar_overlay_deploy PRIVATE OpenSSL::Crypto)
endif()

# A tiny shared library the tests load in place of the plugin, as Mumble keeps its loaded plugin.
add_library(deploy_probe_plugin SHARED ${_deploy_dir}/tests/deploy/probe_plugin.cpp)
veskar_target_defaults(deploy_probe_plugin)

# A do-nothing program that the tests copy under Mumble's process name to make "Mumble" run.
add_executable(deploy_standin ${_deploy_dir}/tests/deploy/standin.cpp)
veskar_target_defaults(deploy_standin)

veskar_add_gtest(deploy_tests
  SOURCES
    ${_deploy_dir}/tests/deploy/test_support.cpp
    ${_deploy_dir}/tests/test_dirs.cpp
    ${_deploy_dir}/tests/deploy/support_${VESKAR_PLATFORM}.cpp
    ${_deploy_dir}/tests/deploy/version_test.cpp
    ${_deploy_dir}/tests/deploy/mumble_settings_test.cpp
    ${_deploy_dir}/tests/deploy/deploy_env_test.cpp
    ${_deploy_dir}/tests/deploy/deployment_test.cpp
  LIBS veskar_overlay_deploy veskar_common)
target_compile_definitions(deploy_tests PRIVATE
  VESKAR_DEPLOY_FIXTURES="${_deploy_dir}/tests/deploy/fixtures"
  VESKAR_DEPLOY_STANDIN="$<TARGET_FILE:deploy_standin>"
  VESKAR_DEPLOY_PROBE="$<TARGET_FILE:deploy_probe_plugin>")
add_dependencies(deploy_tests deploy_standin deploy_probe_plugin)
if(WIN32)
  target_link_libraries(deploy_tests PRIVATE advapi32)
else()
  target_link_libraries(deploy_tests PRIVATE ${CMAKE_DL_LIBS})
endif()
