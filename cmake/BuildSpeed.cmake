# Build time: a faster linker when one is installed, and lighter code and
# debug information for what is not the product, in RelWithDebInfo builds.
#
#   ZEL_LINKER           auto (lld, else gold, else the compiler's default), lld,
#                        gold or default
#   ZEL_TEST_DEBUG_INFO  debug information options of the tests, the dev service
#                        and the benchmarks (default -g1: line tables, enough
#                        for backtraces)
#   ZEL_TEST_OPTIMIZE    optimisation options of the test programs and their
#                        helper libraries under tests/ (default -O1); the dev
#                        service and the benchmarks keep the build type's
#   ZEL_PRODUCT_DEBUG_INFO  debug information options of the libraries and
#                        programs under src/ and the SQLite amalgamation
#                        (default empty: the build type's -g; test.sh, the
#                        CI build, sets -g1)
#
# The product's optimisation is never changed, and other build types than
# RelWithDebInfo are left as they are.

set(ZEL_LINKER "auto" CACHE STRING "Linker: auto, lld, gold or default")
set(ZEL_TEST_DEBUG_INFO "-g1" CACHE STRING "Debug information options for tests, dev service and benchmarks")
set(ZEL_TEST_OPTIMIZE "-O1" CACHE STRING "Optimisation options for the test programs")
set(ZEL_PRODUCT_DEBUG_INFO "" CACHE STRING "Debug information options for the product (empty: the build type's)")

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

# zel_build_speed(<target>): every target of ours takes the options of its
# place in the tree.
function(zel_build_speed target)
  get_target_property(_dir ${target} SOURCE_DIR)
  string(FIND "${_dir}/" "${CMAKE_SOURCE_DIR}/src/" _in_src)
  string(FIND "${_dir}/" "${CMAKE_SOURCE_DIR}/tests/" _in_tests)
  if(_in_src EQUAL 0)
    set(_options ${ZEL_PRODUCT_DEBUG_INFO})
  else()
    set(_options ${ZEL_TEST_DEBUG_INFO})
    if(_in_tests EQUAL 0)
      list(APPEND _options ${ZEL_TEST_OPTIMIZE})
    endif()
  endif()
  if(_options)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${_options}>")
  endif()
endfunction()
