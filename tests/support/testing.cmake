# The fake server: Beast over Asio, OpenSSL for its TLS and test CA, and the core for the
# protocol's encodings.
find_package(OpenSSL 3.0 REQUIRED)
if(TARGET dwen_core)
  target_link_libraries(dwen_testing PUBLIC dwen_core dwen_boost OpenSSL::SSL OpenSSL::Crypto)
endif()
