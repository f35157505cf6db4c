# kestrune_embed(target symbol file): links the bytes of `file` into `target` as
#   extern "C" const char symbol[]; extern "C" const unsigned long symbol_size;
# (NUL-terminated; the size excludes the terminator). Uses the assembler's .incbin,
# so the file is read at build time and nothing is needed at run time.
function(kestrune_embed target symbol file)
  set(out ${CMAKE_BINARY_DIR}/embed/${symbol}.S)
  file(WRITE ${out}.in
"    .section .rodata
    .global ${symbol}
    .type ${symbol}, @object
    .balign 16
${symbol}:
    .incbin \"${file}\"
${symbol}_end:
    .byte 0
    .global ${symbol}_size
    .type ${symbol}_size, @object
    .balign 8
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${out}.in ${out} COPYONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()
