# Build time: a faster linker when one is installed, and lighter debug
# information for what is not the product.
#
#   ZEL_LINKER           auto (lld, else gold, else the compiler's default), lld,
#                        gold or default
#   ZEL_TEST_DEBUG_INFO  compiler options for the debug information of the tests,
#                        the dev service and the benchmarks in RelWithDebInfo
#                        builds (default -g1: line tables, enough for
#                        backtraces); the libraries and programs under src/
#                        keep the build type's, other build types are untouched

set(ZEL_LINKER "auto" CACHE STRING "Linker: auto, lld, gold or default")
set(ZEL_TEST_DEBUG_INFO "-g1" CACHE STRING "Debug information options for tests, dev service and benchmarks")

include(CheckCXXSourceCompiles)
function(_zel_try_linker name result)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${name})
  check_cxx_source_compiles("int main() { return 0; }" ${result})
endfunction()

set(_zel_linker "")
if(ZEL_LINKER STREQUAL "auto")
  _zel_try_linker(lld ZEL_HAVE_LLD)
  if(ZEL_HAVE_LLD)
    set(_zel_linker lld)
  else()
    _zel_try_linker(gold ZEL_HAVE_GOLD)
    if(ZEL_HAVE_GOLD)
      set(_zel_linker gold)
    endif()
  endif()
elseif(NOT ZEL_LINKER STREQUAL "default")
  set(_zel_linker ${ZEL_LINKER})
endif()
if(_zel_linker)
  add_link_options(-fuse-ld=${_zel_linker})
  message(STATUS "Linker: ${_zel_linker}")
endif()

# zel_build_speed(<target>): every target of ours; outside src/ it takes
# ZEL_TEST_DEBUG_INFO.
function(zel_build_speed target)
  get_target_property(_dir ${target} SOURCE_DIR)
  string(FIND "${_dir}/" "${CMAKE_SOURCE_DIR}/src/" _at)
  if(NOT _at EQUAL 0 AND ZEL_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${ZEL_TEST_DEBUG_INFO}>")
  endif()
endfunction()
