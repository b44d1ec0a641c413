# SPDX-License-Identifier: MIT
# Install helpers. Components: programs (chanprobe, satsweep and their
# licence), man (their man pages), lintian (the overrides their Debian
# package carries) and emulator (tunersim with its man page, samples and
# documentation), so an image can take the programs alone:
#   cmake --install build/musl-armhf --component programs
include(GNUInstallDirs)
find_program(STB_GZIP gzip REQUIRED)

# SOURCE compressed as Debian's policy and man-db expect: gzip -9, no name
# or time stamp, so the same source gives the same bytes.
function(stb_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${STB_GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()

# A man page with the project's version and release date in its .TH line
# (@PROJECT_VERSION@, @STB_RELEASE_DATE@), compressed and installed.
function(stb_install_man_page page component)
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/${page})
  configure_file(${page} ${configured} @ONLY)
  stb_gzip(${configured} ${configured}.gz)
  string(REPLACE "." "_" target ${page})
  add_custom_target(${target}_man ALL DEPENDS ${configured}.gz)
  install(FILES ${configured}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

set(STB_PACKAGE_MAINTAINER "stbtools developers <stbtools@users.noreply.github.com>"
    CACHE STRING "Maintainer of the packages")

# STB_RELEASE_DATE (YYYY-MM-DD) as a Debian changelog date, midnight UTC.
function(stb_rfc2822_date iso_date out)
  string(REGEX MATCH "^([0-9]+)-0*([0-9]+)-0*([0-9]+)$" ignored ${iso_date})
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  # Zeller's congruence, January and February counted as months 13 and 14
  # of the year before; 0 is Saturday.
  if(month LESS 3)
    math(EXPR month_z "${month} + 12")
    math(EXPR year_z "${year} - 1")
  else()
    set(month_z ${month})
    set(year_z ${year})
  endif()
  math(EXPR weekday "(${day} + (13 * (${month_z} + 1)) / 5 + ${year_z} + ${year_z} / 4 - ${year_z} / 100 + ${year_z} / 400) % 7")
  set(weekdays Sat Sun Mon Tue Wed Thu Fri)
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET months ${month_index} month_name)
  set(${out} "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# What Debian's policy wants in every package's documentation directory:
# the copyright file (packaging/PACKAGE.copyright) and a changelog in
# Debian's format pointing at CHANGELOG.md.
function(stb_install_package_docs package component)
  set(stb_package ${package})
  stb_rfc2822_date(${STB_RELEASE_DATE} stb_release_date_rfc2822)
  set(changelog ${PROJECT_BINARY_DIR}/${package}-changelog)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
  stb_gzip(${changelog} ${changelog}.gz)
  add_custom_target(${package}_changelog ALL DEPENDS ${changelog}.gz)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.copyright
          DESTINATION ${docdir} RENAME copyright COMPONENT ${component})
  install(FILES ${changelog}.gz DESTINATION ${docdir} RENAME changelog.gz COMPONENT ${component})
endfunction()

# Lintian overrides a package ships (packaging/PACKAGE.lintian-overrides);
# the README lists each with its reason.
function(stb_install_lintian_overrides package component)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component})
endfunction()
