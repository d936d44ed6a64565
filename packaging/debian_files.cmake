# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the files are staged and before
# the Debian package is made: it adds the files only the package holds, the
# changelog and lintian's overrides, with the maintainer the package is made
# with (cpack -D CPACK_DEBIAN_PACKAGE_MAINTAINER=... included).
cmake_policy(VERSION 3.16)
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(maintainer "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
if(NOT maintainer MATCHES "<[^<>@ ]+@[^<>@ ]+>")
  message(WARNING "The package's Maintainer field (${maintainer}) holds no mail address: "
    "configure with -DSWATHNOTE_MAINTAINER=\"Name <address>\"")
endif()

# The changelog, compressed as Debian installs one: gzip -9 with no name or
# time in its header, so that the same sources make the same bytes.
set(docdir "${staged}/${CPACK_SWATHNOTE_DOCDIR}")
file(MAKE_DIRECTORY "${docdir}")
file(READ "${CPACK_SWATHNOTE_CHANGELOG}" changelog)
string(CONFIGURE "${changelog}" changelog @ONLY)
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/changelog" "${changelog}")
execute_process(COMMAND gzip -9 -n -c "${CPACK_TOPLEVEL_DIRECTORY}/changelog"
  OUTPUT_FILE "${docdir}/changelog.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed: ${status}")
endif()
file(CHMOD "${docdir}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# lintian's overrides, where this build links a program in a way they record.
if(CPACK_SWATHNOTE_LINTIAN_OVERRIDES)
  set(overrides_dir "${staged}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides_dir}")
  configure_file("${CPACK_SWATHNOTE_LINTIAN_OVERRIDES}" "${overrides_dir}/${CPACK_PACKAGE_NAME}" COPYONLY)
  file(CHMOD "${overrides_dir}/${CPACK_PACKAGE_NAME}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
