# The web roots compiled into dwen_proto: a snapshot of the public root set that Debian ships in
# the ca-certificates package (one file per root in its mozilla folder), taken when the library
# is built, so the program never reads the system's certificate store at run time. The merged
# bundle of /etc/ssl/certs is never used: it also holds every authority added on the build
# machine (/usr/local/share/ca-certificates), which must not end up in the program.
#
# Included from the library's CMakeLists.txt it adds a build step; run as a script
# (cmake -DDWEN_ROOTS_DIR=… -DDWEN_ROOTS_OUT=… -P roots.cmake) it writes the source file.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB root_files LIST_DIRECTORIES false "${DWEN_ROOTS_DIR}/*.crt")
  list(SORT root_files)
  set(certificates "")
  foreach(root_file IN LISTS root_files)
    file(READ "${root_file}" one)
    string(REPLACE "\r" "" one "${one}")
    string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+-----END CERTIFICATE-----"
           found "${one}")
    list(APPEND certificates ${found})
  endforeach()
  list(LENGTH certificates count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no certificate in ${DWEN_ROOTS_DIR}")
  endif()
  set(body "")
  foreach(certificate IN LISTS certificates)
    string(APPEND body "    R\"pem(${certificate}\n)pem\",\n")
  endforeach()
  file(WRITE "${DWEN_ROOTS_OUT}.tmp"
"// Generated from ${DWEN_ROOTS_DIR} when dwen_proto was built; do not edit.
#include \"tls_roots.hpp\"

namespace dwen::proto::tls::detail {

const std::string_view web_roots[] = {
${body}};
const std::size_t web_roots_count = ${count};

} // namespace dwen::proto::tls::detail
")
  file(COPY_FILE "${DWEN_ROOTS_OUT}.tmp" "${DWEN_ROOTS_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${DWEN_ROOTS_OUT}.tmp")
  return()
endif()

set(DWEN_ROOTS_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Folder of the public root set (one PEM file per root) that becomes the compiled-in web roots")
file(GLOB dwen_root_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${DWEN_ROOTS_DIR}/*.crt")
if(NOT dwen_root_files)
  message(FATAL_ERROR "the public root set ${DWEN_ROOTS_DIR} is missing (Debian package ca-certificates)")
endif()
set(dwen_roots_source "${CMAKE_CURRENT_BINARY_DIR}/generated/web_roots.cpp")
add_custom_command(
  OUTPUT "${dwen_roots_source}"
  COMMAND "${CMAKE_COMMAND}" "-DDWEN_ROOTS_DIR=${DWEN_ROOTS_DIR}"
          "-DDWEN_ROOTS_OUT=${dwen_roots_source}" -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS ${dwen_root_files} "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Taking the web roots from ${DWEN_ROOTS_DIR}"
  VERBATIM)
target_sources(dwen_proto PRIVATE "${dwen_roots_source}")
