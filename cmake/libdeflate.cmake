# libdeflate, which makes the members of --level, --fast and --best:
# Debian's libdeflate-dev, or, with SIEVEDISC_LIBDEFLATE_SOURCE naming an
# unpacked source tree of it, a static library built here from that tree
# with the build's own compiler (the Windows build: Debian ships no
# MinGW-w64 build of it).  Either way the target libdeflate::libdeflate.
set(SIEVEDISC_LIBDEFLATE_SOURCE "" CACHE PATH
    "libdeflate's source tree, built here instead of the system's library")

if(SIEVEDISC_LIBDEFLATE_SOURCE)
  enable_language(C)
  set(src ${SIEVEDISC_LIBDEFLATE_SOURCE})
  if(NOT EXISTS ${src}/libdeflate.h)
    message(FATAL_ERROR "no libdeflate.h in ${src}")
  endif()
  file(GLOB libdeflate_sources ${src}/lib/*.c ${src}/lib/x86/*.c
       ${src}/lib/arm/*.c)
  add_library(libdeflate_from_source STATIC ${libdeflate_sources})
  target_include_directories(libdeflate_from_source PUBLIC ${src})
  # Its own code is not ours to warn about.
  target_compile_options(libdeflate_from_source PRIVATE -w)
  add_library(libdeflate::libdeflate ALIAS libdeflate_from_source)
  return()
endif()

find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(LIBDEFLATE_LIBRARY NAMES deflate)
if(NOT LIBDEFLATE_INCLUDE_DIR OR NOT LIBDEFLATE_LIBRARY)
  message(FATAL_ERROR "Could NOT find libdeflate (Debian: libdeflate-dev)")
endif()
add_library(libdeflate::libdeflate UNKNOWN IMPORTED)
set_target_properties(libdeflate::libdeflate PROPERTIES
  IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR})
