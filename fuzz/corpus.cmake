# Seed corpora for the libFuzzer programs: fuzz-corpus/NAME in the build tree,
# made at configure time from the project's own fixtures and the demo gallery,
# plus the hand-made seeds in fuzz/seeds/NAME.  libFuzzer adds what it finds to
# the same directory.
set(GLYPHORA_FUZZ_SEEDS_fuzz_dropfiles tests/door/fixtures/*/*.SYS tests/door/fixtures/*/*.sys
    tests/door/fixtures/*/*.BBS tests/door/fixtures/*/*.DEF tests/door/fixtures/*/*.TXT demo/CHAIN.TXT)
set(GLYPHORA_FUZZ_SEEDS_fuzz_ansi_console demo/[1-5])
set(GLYPHORA_FUZZ_SEEDS_fuzz_sauce demo/[1-5])
set(GLYPHORA_FUZZ_SEEDS_fuzz_xterm_cells demo/[1-5] share/glyphora/*.ANS)
set(GLYPHORA_FUZZ_SEEDS_fuzz_file_display demo/[1-5])
set(GLYPHORA_FUZZ_SEEDS_fuzz_chain_sysop demo/CHAIN.TXT demo/SYSOP.LST tests/door/fixtures/*/CHAIN.TXT)

function(glyphora_fuzz_corpus name)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${dir})
  set(files)
  foreach(pattern ${GLYPHORA_FUZZ_SEEDS_${name}} fuzz/seeds/${name}/*)
    file(GLOB found ${CMAKE_SOURCE_DIR}/${pattern})
    list(APPEND files ${found})
  endforeach()
  foreach(f ${files})
    # Seeds from different folders share names (DOOR.SYS): keep the folder in the name.
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
    string(REPLACE "/" "_" flat ${rel})
    configure_file(${f} ${dir}/${flat} COPYONLY)
  endforeach()
endfunction()
