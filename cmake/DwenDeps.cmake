# Every outside library the project links, found once for all targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
# Boost's own package configuration (CMake's FindBoost module predates 1.81 and warns).
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS json url system)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

# Boost.Asio is used with coroutines everywhere; one set of definitions for all users.
add_library(dwen_boost INTERFACE)
target_link_libraries(dwen_boost INTERFACE Boost::headers Boost::json Boost::url Boost::system Threads::Threads)
target_compile_definitions(dwen_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_STD_COROUTINE)

# QUIC for the server links.
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls)

# Image decoders and the JPEG encoder of the thumbnails.
pkg_check_modules(IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg libwebp libwebpdemux libtiff-4)
pkg_check_modules(OPENEXR REQUIRED IMPORTED_TARGET OpenEXR)
find_library(GIF_LIBRARY gif REQUIRED)
add_library(dwen_images INTERFACE)
target_link_libraries(dwen_images INTERFACE PkgConfig::IMAGES PkgConfig::OPENEXR ${GIF_LIBRARY})
