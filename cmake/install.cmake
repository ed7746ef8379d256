# Installation and the Debian package. `cmake --install` places the program in bin/ and its
# man page in share/man/man1/, and the copyright, the changelog and the report format in
# share/doc/audit-verify/; `make package` builds a .deb of the same files, with its Depends
# worked out by dpkg-shlibdeps from the libraries the program links. The developer tools are
# installed only with AV_INSTALL_TOOLS.
include(GNUInstallDirs)

# Installing and packaging take what is built and build nothing themselves: otherwise every
# package would first build all tests and benchmarks. `make install` and `make package` at
# the top build the program first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

option(AV_INSTALL_TOOLS "Install the developer tools (jcs, make-archive, seed-audit-log) too" OFF)
set(AV_PACKAGE_MAINTAINER "Sorrelbay audit-verify maintainers <audit-verify@sorrelbay.com>"
    CACHE STRING "Maintainer field of the Debian package")

# The man page: the version is filled in from project(), then the page is compressed the way
# Debian installs man pages.
set(_av_man_dir ${PROJECT_BINARY_DIR}/man)
configure_file(${PROJECT_SOURCE_DIR}/docs/audit-verify.1.in ${_av_man_dir}/src/audit-verify.1 @ONLY)
add_custom_command(
  OUTPUT ${_av_man_dir}/audit-verify.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${_av_man_dir}/src/audit-verify.1 ${_av_man_dir}/audit-verify.1
  COMMAND gzip -9nf ${_av_man_dir}/audit-verify.1
  DEPENDS ${_av_man_dir}/src/audit-verify.1
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(av_man_page ALL DEPENDS ${_av_man_dir}/audit-verify.1.gz)

# The package's changelog, kept by hand in cmake/changelog: a package whose version is its
# own (no Debian revision) carries it as changelog.gz, compressed like the man page.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/changelog ${PROJECT_BINARY_DIR}/doc/changelog
  COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/doc/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(av_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)

install(TARGETS audit-verify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package, `make install`) also drops the compilers' version notes in
# .comment, as Debian's own packaging does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(
      COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/audit-verify\"
      RESULT_VARIABLE av_objcopy_status)
    if(NOT av_objcopy_status EQUAL 0)
      message(FATAL_ERROR \"objcopy could not remove .comment from audit-verify\")
    endif()
  endif()")
install(FILES ${_av_man_dir}/audit-verify.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
              ${PROJECT_SOURCE_DIR}/docs/report-format.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/audit-verify)

# The man page is checked for roff warnings and for naming every option the program accepts.
add_test(NAME man_page_lint
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/man-lint ${_av_man_dir}/src/audit-verify.1
                 $<TARGET_FILE:audit-verify>)
set_tests_properties(man_page_lint PROPERTIES LABELS sanitize)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME audit-verify)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Sorrelbay)
set(CPACK_PACKAGE_CONTACT ${AV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "verifier of the Sorrelbay audit log and its signed export archives")
# The summary above is the description's first line; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "audit-verify recomputes the keyed hash chains of the audit log kept in
PostgreSQL, its checkpoint and its epoch seal, and checks signed export
archives offline against published Ed25519 keys. The exit status carries
the verdict.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sorrelbay.com/trust/audit-verify")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
