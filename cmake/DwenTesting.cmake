include(GoogleTest)
find_package(GTest REQUIRED)

# What every test runs with. Under the address sanitizer the leak check at exit passes over the
# one-time allocations of system libraries that are never freed; tests/support/lsan.supp names
# each and says why. Under the thread sanitizer the memory Qt guards with its own
# (uninstrumented) locks is passed over; tests/support/tsan.supp names each library and says why.
# (One variable only: gtest_discover_tests flattens lists.)
set(DWEN_TEST_ENVIRONMENT "")
# ctest lists each program's tests when it starts, and a listing that outlasts its limit ends the
# whole run. A window program's listing starts its own X server and session bus (about 3 s before
# the program starts), and a sanitized program starts several times slower: the five seconds
# GoogleTest's module allows are too few there.
set(DWEN_DISCOVERY_TIMEOUT 5)
if(DWEN_SANITIZE)
  set(DWEN_DISCOVERY_TIMEOUT 60)
endif()
if(DWEN_SANITIZE STREQUAL "address")
  set(DWEN_TEST_ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../tests/support/lsan.supp:print_suppressions=0")
elseif(DWEN_SANITIZE STREQUAL "thread")
  set(DWEN_TEST_ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../tests/support/tsan.supp")
endif()

# dwen_add_tests(<area> LIBS <libs...> [QT] [DIR <folder>])
#
# Every `*_test.cpp` file of the calling folder (or of DIR) becomes one test program. Its ctest label comes
# from the file name: `*_server_test.cpp` → server, `*_dbus_test.cpp` → dbus, `*_qml_test.cpp` →
# qml, `*_slow_test.cpp` → slow, `*_interop_test.cpp` → interop, anything else → unit. QT links
# the Qt test main, which makes a QGuiApplication on the offscreen platform; without it the plain
# GoogleTest main is used.
function(dwen_add_tests area)
  cmake_parse_arguments(ARG "QT" "DIR" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*_test.cpp")
  foreach(src ${sources})
    get_filename_component(stem "${src}" NAME_WE)
    set(label unit)
    foreach(kind server dbus qml slow interop)
      if(stem MATCHES "_${kind}_test$")
        set(label ${kind})
      endif()
    endforeach()
    set(target "${area}_${stem}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} dwen_warnings GTest::gmock)
    if(ARG_QT)
      target_link_libraries(${target} PRIVATE dwen_testing_qt_main)
    else()
      target_link_libraries(${target} PRIVATE dwen_testing_main)
    endif()
    target_compile_definitions(${target} PRIVATE
      DWEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      DWEN_VECTORS_DIR="${DWEN_VECTORS_DIR}")
    set(properties LABELS ${label})
    if(DWEN_TEST_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT "${DWEN_TEST_ENVIRONMENT}")
      # ctest lists a program's tests by running it before its tests run, without the tests'
      # environment: the program runs through `env` with it, so the listing has it too (a
      # sanitizer report at the listing's exit would fail the whole run).
      set(runner env "${DWEN_TEST_ENVIRONMENT}")
      get_target_property(wrapper ${target} CROSSCOMPILING_EMULATOR)
      if(wrapper)
        list(APPEND runner ${wrapper})
      endif()
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT ${DWEN_DISCOVERY_TIMEOUT}
      TEST_PREFIX "${area}."
      PROPERTIES ${properties})
  endforeach()
endfunction()
