# Cross-compiles the Windows console programs with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix); they link statically, so no DLL is needed, and Wine runs
# the test programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The target's own headers and libraries: the directory that holds the compiler's start-up
# file's lib/.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=crt2.o
                OUTPUT_VARIABLE mingw_start_file OUTPUT_STRIP_TRAILING_WHITESPACE)
cmake_path(GET mingw_start_file PARENT_PATH mingw_libraries)
cmake_path(GET mingw_libraries PARENT_PATH mingw_root)
cmake_path(NORMAL_PATH mingw_root)
set(CMAKE_FIND_ROOT_PATH ${mingw_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Wine with the settings tests need (wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
