# SPDX-License-Identifier: MIT
# CPack's External generator script: packs the staged files as an opkg
# package, an ar archive of debian-binary, control.tar.gz and data.tar.gz,
# with the .deb's name, version, maintainer and description.
set(work ${CPACK_TEMPORARY_DIRECTORY}/ipk)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/control)

# Staging puts every component in a directory of its own; the package holds
# their union, under the installation prefix.
set(data ${work}/data)
file(GLOB components LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(component IN LISTS components)
  if(IS_DIRECTORY ${component} AND NOT component STREQUAL work)
    file(COPY ${component}/ DESTINATION ${data})
  endif()
endforeach()

file(GLOB_RECURSE payload LIST_DIRECTORIES false ${data}/*)
set(installed_bytes 0)
foreach(file IN LISTS payload)
  file(SIZE ${file} size)
  math(EXPR installed_bytes "${installed_bytes} + ${size}")
endforeach()
math(EXPR installed_kib "(${installed_bytes} + 1023) / 1024")

string(REPLACE "\n" "\n " description "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
string(REPLACE "\n \n" "\n .\n" description "${description}")
file(WRITE ${work}/control/control
"Package: ${CPACK_DEBIAN_PACKAGE_NAME}
Version: ${CPACK_PACKAGE_VERSION}
Architecture: ${CPACK_STB_IPK_ARCH}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Depends: ${CPACK_STB_IPK_DEPENDS}
Section: ${CPACK_DEBIAN_PACKAGE_SECTION}
Priority: ${CPACK_DEBIAN_PACKAGE_PRIORITY}
Installed-Size: ${installed_kib}
Description: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 ${description}
")
file(WRITE ${work}/debian-binary "2.0\n")

# Members owned by root, in a fixed order and with fixed times, so the same
# build packs the same bytes.
foreach(part control data)
  execute_process(COMMAND ${CPACK_STB_TAR} --sort=name --owner=0 --group=0 --numeric-owner
                          --mtime=@0 -C ${work}/${part} -czf ${work}/${part}.tar.gz .
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(ipk ${CPACK_PACKAGE_DIRECTORY}/${CPACK_DEBIAN_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${CPACK_STB_IPK_ARCH}.ipk)
file(REMOVE ${ipk})
execute_process(COMMAND ${CPACK_STB_AR} rcD ${ipk} debian-binary control.tar.gz data.tar.gz
                WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
