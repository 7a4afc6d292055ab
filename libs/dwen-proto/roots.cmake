# The web roots compiled into dwen_proto: a snapshot of Debian's ca-certificates bundle, taken when
# the library is built, so the program never reads the system's certificate store at run time.
#
# Included from the library's CMakeLists.txt it adds a build step; run as a script
# (cmake -DDWEN_ROOTS_BUNDLE=… -DDWEN_ROOTS_OUT=… -P roots.cmake) it writes the source file.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${DWEN_ROOTS_BUNDLE}" bundle)
  string(REPLACE "\r" "" bundle "${bundle}")
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+-----END CERTIFICATE-----"
         certificates "${bundle}")
  list(LENGTH certificates count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no certificate in ${DWEN_ROOTS_BUNDLE}")
  endif()
  set(body "")
  foreach(certificate IN LISTS certificates)
    string(APPEND body "    R\"pem(${certificate}\n)pem\",\n")
  endforeach()
  file(WRITE "${DWEN_ROOTS_OUT}.tmp"
"// Generated from ${DWEN_ROOTS_BUNDLE} when dwen_proto was built; do not edit.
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

set(DWEN_ROOTS_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle whose certificates become the compiled-in web roots")
if(NOT EXISTS "${DWEN_ROOTS_BUNDLE}")
  message(FATAL_ERROR "the root bundle ${DWEN_ROOTS_BUNDLE} is missing (Debian package ca-certificates)")
endif()
set(dwen_roots_source "${CMAKE_CURRENT_BINARY_DIR}/generated/web_roots.cpp")
add_custom_command(
  OUTPUT "${dwen_roots_source}"
  COMMAND "${CMAKE_COMMAND}" "-DDWEN_ROOTS_BUNDLE=${DWEN_ROOTS_BUNDLE}"
          "-DDWEN_ROOTS_OUT=${dwen_roots_source}" -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${DWEN_ROOTS_BUNDLE}" "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Taking the web roots from ${DWEN_ROOTS_BUNDLE}"
  VERBATIM)
target_sources(dwen_proto PRIVATE "${dwen_roots_source}")
