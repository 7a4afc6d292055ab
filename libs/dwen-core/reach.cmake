# The Connect the program asks first for a bare server name; tests and other builds may set
# another.
set(DWEN_CONNECT_HOST "connect.dwen.chat" CACHE STRING "Host of the built-in Dwen Connect")
target_compile_definitions(dwen_core PRIVATE DWEN_CONNECT_HOST="${DWEN_CONNECT_HOST}")
