# kestrune_unity_by_directory(TARGET ROOT SIZE): a unity build of TARGET whose C++ files are
# grouped by their directory under ROOT, up to SIZE files per translation unit, so the headers a
# module's files share are parsed once per group. A new file joins its directory's groups; names
# at a file's top level (its anonymous namespace included) must be unique within its directory.
# Files with their own compile options or definitions are compiled alone (CMake's rule).
function(kestrune_unity_by_directory target root size)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH relative ${root} ${source})
    get_filename_component(directory ${relative} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${directory}" directory)
    if(NOT DEFINED count_${directory})
      set(count_${directory} 0)
    endif()
    math(EXPR batch "${count_${directory}} / ${size}")
    math(EXPR count_${directory} "${count_${directory}} + 1")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES
                                UNITY_GROUP ${directory}_${batch})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
