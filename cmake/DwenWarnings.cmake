# Warnings for our own targets. CI turns them into errors.
add_library(dwen_warnings INTERFACE)
target_compile_options(dwen_warnings INTERFACE -Wall -Wextra -Wpedantic)
if("$ENV{CI}" STREQUAL "true" OR DWEN_WERROR)
  target_compile_options(dwen_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports coroutine frames freed through the promise's operator delete as mismatched
  # new/delete when optimising; the frames are allocated and freed by the same pair.
  target_compile_options(dwen_warnings INTERFACE -Wno-mismatched-new-delete)
endif()
