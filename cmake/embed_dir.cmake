# cmake -DDIR=<folder> -DOUT=<file.S> -DSYMBOL=<name> -P embed_dir.cmake
# Writes an assembly file that embeds every file below DIR with .incbin, and a table
# `<SYMBOL>_files` of {name, data, size} entries with its length in `<SYMBOL>_count`.
# A digest of all the contents goes into a label, so a compiler cache never serves an
# object built from older bytes under the same names.
set(entries "")
set(table "")
set(count 0)
set(digests "")
if(EXISTS "${DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
  list(SORT files)
  foreach(name IN LISTS files)
    file(SHA256 "${DIR}/${name}" sum)
    string(APPEND digests "${name}${sum}")
    string(APPEND entries
      "${SYMBOL}_n${count}: .asciz \"${name}\"\n"
      ".balign 16\n${SYMBOL}_d${count}: .incbin \"${DIR}/${name}\"\n${SYMBOL}_e${count}:\n.byte 0\n")
    string(APPEND table "  .quad ${SYMBOL}_n${count}, ${SYMBOL}_d${count}, ${SYMBOL}_e${count} - ${SYMBOL}_d${count}\n")
    math(EXPR count "${count} + 1")
  endforeach()
endif()
string(SHA256 digest "${digests}")
set(text ".section .rodata\n${SYMBOL}_content_${digest}:\n${entries}")
string(APPEND text ".section .data.rel.ro\n.balign 8\n.globl ${SYMBOL}_files\n${SYMBOL}_files:\n${table}  .quad 0, 0, 0\n")
string(APPEND text ".globl ${SYMBOL}_count\n${SYMBOL}_count: .quad ${count}\n")
string(APPEND text ".section .note.GNU-stack,\"\",@progbits\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
