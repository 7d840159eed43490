# What `cmake --install` puts where, and the release packages `cpack` makes from it:
# on Linux the Debian package kestrix_<version>_amd64.deb, from the Windows and DOS builds
# the ZIPs kestrix-<version>-win64.zip and kestrix-<version>-dos.zip. The test programs
# and the *_fault_injection builds are never installed, so no package can hold them.

set(KESTRIX_PACKAGE_MAINTAINER "The Kestrix Developers <kestrix@example.org>" CACHE STRING
    "Maintainer of the Debian package, and contact of its copyright file")
set(KESTRIX_PACKAGE_SOURCES ${PROJECT_SOURCE_DIR}/packaging)
set(KESTRIX_PACKAGE_STAGE ${PROJECT_BINARY_DIR}/packaging)

# One copy of the licence text; the copyright file and README.TXT are made from it.
file(READ ${KESTRIX_PACKAGE_SOURCES}/MIT-LICENSE.txt KESTRIX_LICENSE)
string(STRIP "${KESTRIX_LICENSE}" KESTRIX_LICENSE)

# Directories the install makes on the way get these whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VENDOR "The Kestrix Developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call statistics for a bulletin-board system (BBS)")
set(CPACK_STRIP_FILES ON)
# The packages in BUILD/packages and cpack's scratch files in BUILD, wherever cpack runs.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

if(WIN32 OR DOS)
  # The DOS way: the programs, the manual and the settings in one flat directory, names
  # in capitals, text with CR LF. KESTRIX.DOC, KESTRIX.INI, VERI_1.LOG and the batch
  # files have CR LF in the sources. NEWLINE_STYLE leaves the line ends of what goes in for @KESTRIX_LICENSE@.
  string(REPLACE "\n" "\r\n" KESTRIX_LICENSE "${KESTRIX_LICENSE}")
  if(DOS)
    set(readme README-DOS.TXT.in)
    # README.TXT shows the event batch files of the ZIP as they are, indented, so that
    # the two never differ.
    foreach(batch NODEEVT NIGHTLY)
      # file(READ) gives the lines without their CRs.
      file(READ ${KESTRIX_PACKAGE_SOURCES}/${batch}.BAT text)
      string(REPLACE "\r" "" text "${text}")
      string(REGEX REPLACE "\n$" "" text "${text}")
      string(REPLACE "\n" "\r\n    " text "    ${text}")
      set(KESTRIX_${batch}_BAT "${text}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                   ${KESTRIX_PACKAGE_SOURCES}/${batch}.BAT)
    endforeach()
  else()
    set(readme README.TXT.in)
  endif()
  configure_file(${KESTRIX_PACKAGE_SOURCES}/${readme} ${KESTRIX_PACKAGE_STAGE}/README.TXT
                 @ONLY NEWLINE_STYLE CRLF)
  foreach(program kstadd kestrix)
    string(TOUPPER ${program}.exe installed)
    install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION . RENAME ${installed})
    # install(PROGRAMS) does not strip as install(TARGETS) does; cpack asks for it.
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\"
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
  install(FILES KESTRIX.DOC examples/KESTRIX.INI ${KESTRIX_PACKAGE_STAGE}/README.TXT
          DESTINATION .)

  if(DOS)
    # The DPMI host, unmodified as its licence asks (so never stripped), with that licence
    # and the GPL it refers to as DOS text, and a log to try the programs on.
    if(NOT EXISTS "${KESTRIX_CWSDPMI}")
      message(STATUS "No CWSDPMI.EXE (set KESTRIX_CWSDPMI): the DOS ZIP cannot be made")
      return()
    endif()
    get_filename_component(cwsdpmi_dir "${KESTRIX_CWSDPMI}" DIRECTORY)
    foreach(licence COPYING.CWS COPYING.GPL)
      if(NOT EXISTS "${cwsdpmi_dir}/${licence}")
        message(FATAL_ERROR "${licence} is not beside ${KESTRIX_CWSDPMI}")
      endif()
      file(READ "${cwsdpmi_dir}/${licence}" text)
      string(REPLACE "\r\n" "\n" text "${text}")
      string(REPLACE "\n" "\r\n" text "${text}")
      file(WRITE ${KESTRIX_PACKAGE_STAGE}/${licence} "${text}")
    endforeach()
    install(PROGRAMS ${KESTRIX_CWSDPMI} DESTINATION . RENAME CWSDPMI.EXE)
    install(FILES ${KESTRIX_PACKAGE_STAGE}/COPYING.CWS examples/VERI_1.LOG
                  ${KESTRIX_PACKAGE_SOURCES}/NODEEVT.BAT ${KESTRIX_PACKAGE_SOURCES}/NIGHTLY.BAT
            DESTINATION .)
    # COPYING.CWS names the GPL's text "COPYING".
    install(FILES ${KESTRIX_PACKAGE_STAGE}/COPYING.GPL DESTINATION . RENAME COPYING)
    set(CPACK_SYSTEM_NAME dos)
  endif()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

# Linux. A plain `cmake --install` gives the programs, the man pages and KESTRIX.DOC as
# they are; the Debian package takes the programs and, in place of the rest, the
# component "debian" (left out of a plain install): what Debian's policy wants, with
# the man pages, the manual and the changelog compressed and a copyright file.
install(TARGETS kstadd kestrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES logadder/kstadd.1 reports/kestrix.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
install(FILES KESTRIX.DOC DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT manual)

find_program(KESTRIX_GZIP gzip REQUIRED)
string(REPLACE "\n\n" "\n.\n" KESTRIX_LICENSE_DEBIAN "${KESTRIX_LICENSE}")
string(REPLACE "\n" "\n " KESTRIX_LICENSE_DEBIAN " ${KESTRIX_LICENSE_DEBIAN}")
configure_file(${KESTRIX_PACKAGE_SOURCES}/copyright.in ${KESTRIX_PACKAGE_STAGE}/copyright @ONLY)
configure_file(${KESTRIX_PACKAGE_SOURCES}/changelog.in ${KESTRIX_PACKAGE_STAGE}/in/changelog
               @ONLY)
# Compressed as the package is installed, before the rules below take the copies, so
# that a plain build makes none of them.
foreach(source ${PROJECT_SOURCE_DIR}/logadder/kstadd.1 ${PROJECT_SOURCE_DIR}/reports/kestrix.1
               ${PROJECT_SOURCE_DIR}/KESTRIX.DOC ${KESTRIX_PACKAGE_STAGE}/in/changelog)
  get_filename_component(name ${source} NAME)
  set(copy ${KESTRIX_PACKAGE_STAGE}/${name})
  # -n: no name or time stamp inside, so the same sources give the same package.
  install(CODE "
    file(COPY_FILE \"${source}\" \"${copy}\")
    execute_process(COMMAND \"${KESTRIX_GZIP}\" -9 -n -f \"${copy}\" COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT debian EXCLUDE_FROM_ALL)
endforeach()

install(FILES ${KESTRIX_PACKAGE_STAGE}/kstadd.1.gz ${KESTRIX_PACKAGE_STAGE}/kestrix.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${KESTRIX_PACKAGE_STAGE}/KESTRIX.DOC.gz ${KESTRIX_PACKAGE_STAGE}/changelog.gz
              ${KESTRIX_PACKAGE_STAGE}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# Examples stay uncompressed, as Debian keeps them: they are to be copied and used.
install(FILES examples/KESTRIX.INI examples/VERI_1.LOG
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};programs;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libc6, libstdc++6, libsqlite3-0 and the rest, from what the binaries link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION [[
Kestrix counts the calls to a BBS and reports them by day, by month and by
hour. The log adder kstadd reads the activity log VERI_<node>.LOG of one node
and appends one record per call to KESTRIX.DAT. The report program kestrix
takes KESTRIX.DAT into an SQLite database exactly once (kestrix COLLECT) and
writes daily, monthly and hourly reports as 7-bit text, code page 437 and
ANSI files with CR LF line ends, as DOS BBS software expects.

Both work in the current directory, for a nightly event. The operator's
manual is /usr/share/doc/kestrix/KESTRIX.DOC.gz; a sample log and settings
file are in /usr/share/doc/kestrix/examples/.]])
include(CPack)
