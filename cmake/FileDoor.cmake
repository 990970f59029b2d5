# The file door's check (scripts/check-file-door.py) reads the objects the
# build makes of the product's code: every target defined under the given
# folders (the programs and their libraries), never the tests', the fuzz
# programs' or the benchmarks'. The list is written, one object a line, to
# <build>/file-door-objects.txt; the build folder and the source root head it.
#
#   vesk_file_door_objects(FOLDERS dir...)
function(vesk_file_door_collect dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      list(APPEND found ${t})
    endif()
  endforeach()
  foreach(d ${subdirs})
    vesk_file_door_collect(${d} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vesk_file_door_objects)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  set(targets)
  foreach(d ${ARG_FOLDERS})
    vesk_file_door_collect(${d} found)
    list(APPEND targets ${found})
  endforeach()
  list(REMOVE_DUPLICATES targets)
  set(content "# build ${CMAKE_BINARY_DIR}\n# source ${CMAKE_SOURCE_DIR}\n")
  foreach(t ${targets})
    string(APPEND content "# target ${t}\n$<JOIN:$<TARGET_OBJECTS:${t}>,\n>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/file-door-objects.txt CONTENT "${content}")
endfunction()
