# Precompiled headers for whole-tree builds (scripts/test turns them on).
#
# Every translation unit spends more than half its compile time parsing Qt,
# QCoro, JSON and standard headers; precompiling them once and reusing the
# result in every library of the tree saves most of that. Off by default:
# with the headers force-included a missing #include goes unnoticed, and the
# other builds keep catching it.
#
# Only libraries reuse it: a precompiled header loads only where the code
# model matches (libraries are -fPIC, executables -fPIE). The proxy, the
# process support its tests share and the fuzzers are left alone: the proxy
# never sees Qt (whose keyword macros clash with Boost), and the fuzzers
# build with other sanitizer flags.
option(ORVEL_PCH "Precompile the common headers once for every library" OFF)
if(ORVEL_PCH)
  # It also loads only where thread support is as it was when it was built;
  # some targets get -pthread from their libraries, so all do.
  add_compile_options(-pthread)
endif()

function(_orvel_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _orvel_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(orvel_apply_pch)
  if(NOT ORVEL_PCH)
    return()
  endif()
  set(pch_dir ${PROJECT_SOURCE_DIR}/cmake/pch)
  add_library(orvel_pch_library STATIC ${pch_dir}/pch_library.cpp)
  target_link_libraries(orvel_pch_library PRIVATE orvel_base)
  target_precompile_headers(orvel_pch_library PRIVATE ${pch_dir}/common.h)

  set(skipped_dirs ${PROJECT_SOURCE_DIR}/proxy ${PROJECT_SOURCE_DIR}/tests/fuzz
                   ${PROJECT_SOURCE_DIR}/tests/integration/proxy ${PROJECT_SOURCE_DIR}/tests/support/process)
  _orvel_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target STREQUAL "orvel_pch_library" OR NOT type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(skip FALSE)
    foreach(dir IN LISTS skipped_dirs)
      string(FIND "${source_dir}/" "${dir}/" at)
      if(at EQUAL 0)
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      target_precompile_headers(${target} REUSE_FROM orvel_pch_library)
    endif()
  endforeach()
endfunction()
