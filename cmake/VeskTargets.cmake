set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# One static library per folder: every .cpp directly in it (not below) is part of it.
function(vesk_library name dir)
  cmake_parse_arguments(ARG "" "" "LINKS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  foreach(x ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${x}$")
  endforeach()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${dir})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# One test executable per tst_*.cpp in the folder, each registered with CTest.
# Tests run offscreen, with a settings file of their own.
# The tests' machine settings live in a folder of /tmp (root's, sticky), not
# in the build folder: programs refuse settings whose folders another account
# could change, and a build folder may be another account's or the group's.
string(MD5 vesk_build_hash "${CMAKE_BINARY_DIR}")
set(VESK_TEST_SETTINGS_DIR "/tmp/vesk-test-settings-${vesk_build_hash}")

function(vesk_tests dir)
  cmake_parse_arguments(ARG "" "" "LINKS;LABELS" ${ARGN})
  file(GLOB tsts CONFIGURE_DEPENDS ${dir}/tst_*.cpp)
  foreach(t ${tsts})
    get_filename_component(tn ${t} NAME_WE)
    add_executable(${tn} ${t})
    set_target_properties(${tn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${tn} PRIVATE ${ARG_LINKS} vesk_testsupport Qt6::Test)
    add_test(NAME ${tn} COMMAND ${tn})
    set_tests_properties(${tn} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VESK_SETTINGS=${VESK_TEST_SETTINGS_DIR}/${tn}/Vesk.conf;VESK_USER_SETTINGS=${VESK_TEST_SETTINGS_DIR}/${tn}/user.conf;VESK_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;VESK_LANG_DIR=${CMAKE_BINARY_DIR}/bin;VESK_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
      TIMEOUT 300)
    if(VESK_TSAN)
      set_property(TEST ${tn} APPEND PROPERTY ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
    endif()
    if(ARG_LABELS)
      set_tests_properties(${tn} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
endfunction()
