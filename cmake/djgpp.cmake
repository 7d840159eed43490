# Cross-compiles the MS-DOS programs with DJGPP (32-bit protected mode, target
# i586-pc-msdosdjgpp). KESTRIX_DJGPP names the toolchain's top directory, the one that
# holds bin/i586-pc-msdosdjgpp-g++; without it the compiler is looked for on PATH.
set(CMAKE_SYSTEM_NAME DOS)
set(CMAKE_SYSTEM_PROCESSOR i586)

set(KESTRIX_DJGPP "" CACHE PATH "DJGPP's top directory (holding bin/i586-pc-msdosdjgpp-g++)")
if(KESTRIX_DJGPP)
  set(djgpp_bin "${KESTRIX_DJGPP}/bin/")
else()
  set(djgpp_bin "")
endif()
set(CMAKE_C_COMPILER ${djgpp_bin}i586-pc-msdosdjgpp-gcc)
set(CMAKE_CXX_COMPILER ${djgpp_bin}i586-pc-msdosdjgpp-g++)
set(CMAKE_AR ${djgpp_bin}i586-pc-msdosdjgpp-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${djgpp_bin}i586-pc-msdosdjgpp-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${djgpp_bin}i586-pc-msdosdjgpp-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
