# The launcher's tests: the portable core in-process, and end to end through launcher programs built
# around test payloads (made by our packer and by the zstd command-line tool, some of them damaged).
set(_fx "${CMAKE_CURRENT_BINARY_DIR}/fixtures")
set(_tests "${CMAKE_CURRENT_SOURCE_DIR}/tests")
find_program(VESKAR_ZSTD_CLI zstd REQUIRED)

# The standard test folder: the child first, an icon, nested folders, an empty marker file.
set(_stage "${_fx}/stage")
set(_child "${_stage}/Veskar${CMAKE_EXECUTABLE_SUFFIX}")
add_custom_command(OUTPUT "${_child}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_stage}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_stage}/assets" "${_stage}/lib/deep/er" "${_stage}/logs"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:launcher_test_child>" "${_child}"
  COMMAND ${CMAKE_COMMAND} -E copy "${VESKAR_ICON}" "${_stage}/assets/icon.ico"
  COMMAND ${CMAKE_COMMAND} -E copy "${_tests}/fixtures/notes.txt" "${_stage}/lib/deep/er/notes.txt"
  COMMAND ${CMAKE_COMMAND} -E copy "${_tests}/fixtures/notes.txt" "${_stage}/lib/deep/second.txt"
  COMMAND ${CMAKE_COMMAND} -E touch "${_stage}/logs/keep"
  DEPENDS launcher_test_child "${VESKAR_ICON}" "${_tests}/fixtures/notes.txt"
  VERBATIM)
veskar_pack_folder("${_fx}/standard.payload" DIR "${_stage}" FIRST "Veskar${CMAKE_EXECUTABLE_SUFFIX}"
  DEPENDS "${_child}")
veskar_add_launcher(launcher_fx_standard PAYLOAD "${_fx}/standard.payload")

# The same archive compressed by the zstd tool instead of our packer.
add_custom_command(OUTPUT "${_fx}/zstdcli.payload"
  COMMAND ${VESKAR_PACK} -o "${_fx}/standard.archive" --archive-only --dir "${_stage}"
          --first "Veskar${CMAKE_EXECUTABLE_SUFFIX}"
  COMMAND "${VESKAR_ZSTD_CLI}" -q -f -19 --no-check --no-content-size "${_fx}/standard.archive"
          -o "${_fx}/standard.archive.zst"
  COMMAND ${VESKAR_PACK} -o "${_fx}/zstdcli.payload" --frame "${_fx}/standard.archive.zst"
  DEPENDS ${VESKAR_PACK_DEPENDS} "${_child}"
  VERBATIM)
veskar_add_launcher(launcher_fx_zstdcli PAYLOAD "${_fx}/zstdcli.payload")

# A frame that declares a 2^28-byte window (from a pipe, the tool cannot shrink the window to fit).
add_custom_command(OUTPUT "${_fx}/bigwindow.payload"
  COMMAND sh -c "\"$0\" -q --long=28 --no-check < \"$1\" > \"$2\"" "${VESKAR_ZSTD_CLI}"
          "${_fx}/standard.archive" "${_fx}/bigwindow.zst"
  COMMAND ${VESKAR_PACK} -o "${_fx}/bigwindow.payload" --frame "${_fx}/bigwindow.zst"
  DEPENDS ${VESKAR_PACK_DEPENDS} "${_fx}/zstdcli.payload"
  VERBATIM)
veskar_add_launcher(launcher_fx_bigwindow PAYLOAD "${_fx}/bigwindow.payload")

# Damaged payloads: two small entries, then 1 MiB of noise, so that a cut lands inside the noise.
add_custom_command(OUTPUT "${_fx}/noise.bin"
  COMMAND sh -c "head -c 1048576 /dev/urandom > \"$0\"" "${_fx}/noise.bin"
  VERBATIM)
set(_two --entry "first.txt" "${_tests}/fixtures/notes.txt" --entry "sub\\second.txt" "${_tests}/fixtures/notes.txt")
add_custom_command(OUTPUT "${_fx}/trunc_magic.payload" "${_fx}/trunc_frame.payload" "${_fx}/trunc_entry.payload"
                          "${_fx}/bad_name.payload" "${_fx}/empty.payload"
  COMMAND sh -c "printf ZR > \"$0\"" "${_fx}/trunc_magic.payload"
  COMMAND ${VESKAR_PACK} -o "${_fx}/noisy.payload" ${_two} --entry "noise.bin" "${_fx}/noise.bin"
  COMMAND sh -c "head -c 600000 \"$0\" > \"$1\"" "${_fx}/noisy.payload" "${_fx}/trunc_frame.payload"
  COMMAND ${VESKAR_PACK} -o "${_fx}/noisy.archive" --archive-only ${_two} --entry "noise.bin" "${_fx}/noise.bin"
  COMMAND sh -c "head -c 600000 \"$0\" > \"$1\"" "${_fx}/noisy.archive" "${_fx}/cut.archive"
  COMMAND ${VESKAR_PACK} -o "${_fx}/trunc_entry.payload" --raw "${_fx}/cut.archive"
  COMMAND ${VESKAR_PACK} -o "${_fx}/bad_name.payload" ${_two}
          --entry "..\\escaped.txt" "${_tests}/fixtures/notes.txt"
  COMMAND ${VESKAR_PACK} -o "${_fx}/empty.payload"
  DEPENDS ${VESKAR_PACK_DEPENDS} "${_fx}/noise.bin" "${_tests}/fixtures/notes.txt"
  VERBATIM)
foreach(name trunc_magic trunc_frame trunc_entry bad_name empty)
  veskar_add_launcher(launcher_fx_${name} PAYLOAD "${_fx}/${name}.payload")
endforeach()

# Entries whose data misses the checksum stored for it: the program itself, and an entry after it. The
# last data byte (just before the 2-byte end marker) is overwritten after the archive was made.
set(_spoil "size=$(stat -c %s \"$0\"); printf Z | dd of=\"$0\" bs=1 seek=$((size - 3)) conv=notrunc status=none")
add_custom_command(OUTPUT "${_fx}/bad_crc_child.payload" "${_fx}/bad_crc_later.payload"
  COMMAND ${VESKAR_PACK} -o "${_fx}/bad_crc_child.archive" --archive-only
          --entry "Veskar${CMAKE_EXECUTABLE_SUFFIX}" "$<TARGET_FILE:launcher_test_child>"
  COMMAND sh -c "${_spoil}" "${_fx}/bad_crc_child.archive"
  COMMAND ${VESKAR_PACK} -o "${_fx}/bad_crc_child.payload" --raw "${_fx}/bad_crc_child.archive"
  COMMAND ${VESKAR_PACK} -o "${_fx}/bad_crc_later.archive" --archive-only
          --entry "Veskar${CMAKE_EXECUTABLE_SUFFIX}" "$<TARGET_FILE:launcher_test_child>"
          --entry "sub\\second.txt" "${_tests}/fixtures/notes.txt"
  COMMAND sh -c "${_spoil}" "${_fx}/bad_crc_later.archive"
  COMMAND ${VESKAR_PACK} -o "${_fx}/bad_crc_later.payload" --raw "${_fx}/bad_crc_later.archive"
  DEPENDS ${VESKAR_PACK_DEPENDS} launcher_test_child "${_tests}/fixtures/notes.txt"
  VERBATIM)
foreach(name bad_crc_child bad_crc_later)
  veskar_add_launcher(launcher_fx_${name} PAYLOAD "${_fx}/${name}.payload")
endforeach()

# The same folder with a different program file (one byte more), for a start beside a running child.
set(_other "${_fx}/other")
add_custom_command(OUTPUT "${_fx}/other.payload"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_other}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${_stage}" "${_other}"
  COMMAND sh -c "printf x >> \"$0\"" "${_other}/Veskar${CMAKE_EXECUTABLE_SUFFIX}"
  COMMAND ${VESKAR_PACK} -o "${_fx}/other.payload" --dir "${_other}" --first "Veskar${CMAKE_EXECUTABLE_SUFFIX}"
  DEPENDS ${VESKAR_PACK_DEPENDS} "${_child}"
  VERBATIM)
veskar_add_launcher(launcher_fx_other PAYLOAD "${_fx}/other.payload")

set(_fixture_launchers standard other zstdcli bigwindow trunc_magic trunc_frame trunc_entry bad_name empty
    bad_crc_child bad_crc_later)
set(_defs)
foreach(name ${_fixture_launchers})
  string(TOUPPER ${name} upper)
  list(APPEND _defs "VESKAR_LAUNCHER_${upper}=\"$<TARGET_FILE:launcher_fx_${name}>\"")
endforeach()
list(APPEND _defs "VESKAR_TEST_CHILD=\"$<TARGET_FILE:launcher_test_child>\""
                  "VESKAR_STAGE_DIR=\"${_stage}\""
                  "VESKAR_STANDARD_PAYLOAD=\"${_fx}/standard.payload\"")

veskar_add_gtest(launcher_tests
  SOURCES ${_tests}/path_expansion_test.cpp ${_tests}/command_line_test.cpp ${_tests}/archive_test.cpp
          ${_tests}/extract_test.cpp ${_tests}/child_test.cpp ${_tests}/shared_child_test.cpp
  LIBS veskar_launcher_core
  TIMEOUT 120)
target_compile_definitions(launcher_tests PRIVATE ${_defs})
add_dependencies(launcher_tests launcher_test_child)

veskar_add_gtest(launcher_e2e_tests
  SOURCES ${_tests}/e2e_test.cpp ${_tests}/process_${VESKAR_PLATFORM}.cpp
  LIBS veskar_common veskar_json
  TIMEOUT 180)
target_compile_definitions(launcher_e2e_tests PRIVATE ${_defs})
foreach(name ${_fixture_launchers})
  add_dependencies(launcher_e2e_tests launcher_fx_${name})
endforeach()
add_dependencies(launcher_e2e_tests launcher_test_child)
