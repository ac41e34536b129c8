# Run by cpack after it has installed the files into its staging tree and
# before it packs them (CPACK_PRE_BUILD_SCRIPTS): for the Debian package,
# lays the tree out as Debian policy wants it.
#   - The ELF files lose their .comment and .note sections, as dh_strip
#     strips them.
#   - The man pages, the changelog and every document over 4 kB in
#     /usr/share/doc/bbsstats are compressed with gzip -9n, as dh_compress
#     does; the examples stay as they are, to be copied and run.
#   - The licence is the DEP-5 copyright file, made from LICENSE, instead of
#     a file of its own; the lintian overrides are installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
set(debian ${CPACK_BBS_SOURCE_DIR}/cmake/debian)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN}: failed (${failed})")
  endif()
endfunction()

# The ELF files: every regular file that begins with the ELF magic.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/bin/* ${root}/libexec/*)
foreach(file ${files})
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    run(${CPACK_BBS_STRIP} --remove-section=.comment --remove-section=.note ${file})
  endif()
endforeach()

# gzip -9n: the best compression, and no name or time in the header, so
# that the same files give the same package.
file(GLOB pages ${root}/share/man/man1/*.1)
file(COPY ${debian}/changelog DESTINATION ${doc})
file(GLOB_RECURSE docs LIST_DIRECTORIES false ${doc}/*)
foreach(file ${docs})
  file(SIZE ${file} size)
  string(FIND "${file}" "${doc}/examples/" in_examples)
  if(file STREQUAL "${doc}/changelog" OR (size GREATER 4096 AND NOT in_examples EQUAL 0))
    list(APPEND pages ${file})
  endif()
endforeach()
foreach(file ${pages})
  run(gzip -9n ${file})
endforeach()

# The copyright file in the machine-readable format: the notice and the
# text of LICENSE, the text indented by one blank, an empty line as " .".
file(STRINGS ${CPACK_BBS_SOURCE_DIR}/LICENSE licence)
set(holder "")
set(text "")
set(started OFF)
foreach(line IN LISTS licence)
  if(NOT holder AND line MATCHES "^Copyright \\(c\\) (.*)$")
    set(holder ${CMAKE_MATCH_1})
  elseif(holder AND (started OR NOT line STREQUAL ""))
    set(started ON)
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endif()
endforeach()
if(NOT holder OR NOT text)
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence")
endif()
file(WRITE ${doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${text}")
file(REMOVE ${doc}/LICENSE)

configure_file(${debian}/lintian-overrides ${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME} COPYONLY)
