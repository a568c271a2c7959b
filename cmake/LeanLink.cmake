# Release builds with GCC: the velmora executable links in its own copies of the
# C++, GCC and OpenMP run-time libraries, and lays out its functions in the
# order runs first execute them (cmake/velmora.order).
#
# Why: most of a short run's resident memory is code, not data. The kernel
# maps a program's code in aligned groups of pages around each page it runs,
# so code spread over the whole binary and over the shared libraries is
# mapped almost entirely even when a run executes a small part of it. A
# trivial run mapped 800 KB of velmora's code (of which it runs under 300 KB),
# 280 KB of libgomp and 1.7 MB of libstdc++. Linked in, only the run-time
# parts velmora uses are there; ordered, the functions a data run executes lie
# side by side, the others further on.
#
# The ordering needs lld (its --symbol-ordering-file); without lld the run-time
# libraries are still linked in. Names in the order file that no longer exist
# are ignored, and functions it does not list follow the listed ones: a stale
# list costs memory, never correctness. bench/runs/link_order.sh writes it anew.
#
# Other builds (debug, sanitizers, clang) link as before.
option(VLM_LEAN_LINK "Release builds (GCC): run-time libraries linked in, functions in run order" ON)

set(VLM_LEAN_LINK_ACTIVE OFF)
if(VLM_LEAN_LINK AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
                  OUTPUT_VARIABLE VLM_STATIC_GOMP OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${VLM_STATIC_GOMP}" AND EXISTS "${VLM_STATIC_GOMP}")
    set(VLM_LEAN_LINK_ACTIVE ON)
    # Every executable of the build then uses the same OpenMP run time as velmora.
    set_target_properties(OpenMP::OpenMP_CXX PROPERTIES INTERFACE_LINK_LIBRARIES "${VLM_STATIC_GOMP}")
    # One section per function, so that the linker can place each one.
    add_compile_options(-ffunction-sections)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=lld" VLM_HAVE_LLD)
    message(STATUS "velmora: run-time libraries linked in; functions ordered: ${VLM_HAVE_LLD}")
  else()
    message(STATUS "velmora: no static libgomp found, run-time libraries stay shared")
  endif()
endif()

# Applies the above to an executable (velmora itself).
function(vlm_lean_link target)
  if(NOT VLM_LEAN_LINK_ACTIVE)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  if(VLM_HAVE_LLD)
    set(order ${PROJECT_SOURCE_DIR}/cmake/velmora.order)
    target_link_options(${target} PRIVATE -fuse-ld=lld "LINKER:--symbol-ordering-file=${order}"
                        "LINKER:--no-warn-symbol-ordering")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
endfunction()
