# Headers are included as "<prefix>/<file>.h". Each library gets an include root of its own in the
# build tree that holds nothing but its prefix (a link to its source folder), so a target sees the
# headers of the libraries it links and no others: an include of a layer above fails to compile.
#
#   tarn_header_root(<target> <PUBLIC|PRIVATE|INTERFACE> <prefix> <folder>)
function(tarn_header_root target visibility prefix folder)
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "tarn_header_root: ${folder} (the headers of ${prefix}/) is no folder")
  endif()
  set(root "${CMAKE_BINARY_DIR}/include/${prefix}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${folder}" "${root}/${prefix}" SYMBOLIC)
  target_include_directories(${target} ${visibility} "${root}")
endfunction()

# A header-only library from the build machine's /usr/include/<prefix> in a cross-build, as the
# imported target <alias> its own package would give. Debian's package files name all of
# /usr/include, which would put the host's C library before the cross-compiler's; this names the
# library's own folder only.
#
#   tarn_host_header_package(<alias> <prefix>)
function(tarn_host_header_package alias prefix)
  string(MAKE_C_IDENTIFIER "tarn_host_${prefix}" target)
  add_library(${target} INTERFACE)
  tarn_header_root(${target} INTERFACE ${prefix} /usr/include/${prefix})
  add_library(${alias} ALIAS ${target})
endfunction()
