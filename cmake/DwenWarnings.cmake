# Warnings for our own targets. CI turns them into errors.
add_library(dwen_warnings INTERFACE)
target_compile_options(dwen_warnings INTERFACE -Wall -Wextra -Wpedantic)
if("$ENV{CI}" STREQUAL "true" OR DWEN_WERROR)
  target_compile_options(dwen_warnings INTERFACE -Werror)
endif()
