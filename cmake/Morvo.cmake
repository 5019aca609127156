# Helpers shared by every directory of the tree.

set(MORVO_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(MORVO_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/testbin)

# morvo_add_library(<name> [RECURSIVE] [DEPS <targets>...])
# A static library made of every src/*.cpp (and src/*.c) of the calling directory; its headers
# sit beside the sources in src/. With RECURSIVE the sources of every folder below src/ count
# too, and each such folder joins src/ on the include path, so includes stay plain file names.
function(morvo_add_library name)
  cmake_parse_arguments(ARG "RECURSIVE" "" "DEPS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR}/src)
  if(ARG_RECURSIVE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
                                             ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
    foreach(file ${srcs} ${headers})
      get_filename_component(dir ${file} DIRECTORY)
      list(APPEND dirs ${dir})
    endforeach()
    list(REMOVE_DUPLICATES dirs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${dirs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
  else()
    # Nothing written yet: still a target, so that others may name it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dirs})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
  endif()
endfunction()

# morvo_test_program_options(<target>)
# Test programs are compiled without optimisation and with line tables only: their own code is
# not what is measured, optimising GoogleTest's templates doubles their compile time, and a
# failure's report still names file and line. The libraries under test keep the build's flags.
# In a sanitizer build the test sources keep the address sanitizer (a product function that
# writes past a test's buffer is caught there) but not the undefined-behaviour checks, which
# are for the code under test, live in the libraries, and cost GoogleTest's templates half
# again their compile time.
set(MORVO_TEST_PROGRAM_FLAGS -O0 -g1)
if(MORVO_UBSAN)
  list(APPEND MORVO_TEST_PROGRAM_FLAGS -fno-sanitize=undefined)
endif()
function(morvo_test_program_options target)
  target_compile_options(${target} PRIVATE ${MORVO_TEST_PROGRAM_FLAGS})
  target_precompile_headers(${target} REUSE_FROM morvo_gtest_pch)
endfunction()

# morvo_add_gtest_pch()
# Every test program includes GoogleTest's large header, whose parsing is a good part of a test
# file's compile time: it is compiled once, into a precompiled header that every test program
# reuses. It is made with the test programs' flags (-O0 -g1, and -fPIE as for any executable),
# which the compiler checks before it uses it. GoogleMock stays out of it: no test uses it, and
# with it in the header every test file paid for loading and instantiating it (about an eighth
# of a test file's compile time).
function(morvo_add_gtest_pch)
  add_library(morvo_gtest_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/gtest_pch.cpp)
  set_target_properties(morvo_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(morvo_gtest_pch PRIVATE ${MORVO_TEST_PROGRAM_FLAGS} -fPIE)
  target_link_libraries(morvo_gtest_pch PRIVATE GTest::gtest)
  target_precompile_headers(morvo_gtest_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
endfunction()

# morvo_add_tests(<library> [DEPS <targets>...])
# One GoogleTest program per tests/test_*.cpp, each registered in CTest under its file name.
# Every tests/prog_*.cpp becomes a plain helper program (child processes of the tests), built
# into MORVO_TEST_BIN_DIR; tests find them through the MORVO_TEST_BIN_DIR definition.
function(morvo_add_tests lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB progs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/prog_*.cpp)
  set(prog_targets "")
  foreach(src ${progs})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${lib}_${stem})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${stem}
                          RUNTIME_OUTPUT_DIRECTORY ${MORVO_TEST_BIN_DIR})
    target_link_libraries(${target} PRIVATE ${lib} ${ARG_DEPS})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/testsupport)
    list(APPEND prog_targets ${target})
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${lib}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${lib} ${ARG_DEPS} GTest::gtest_main)
    morvo_test_program_options(${target})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/testsupport)
    target_compile_definitions(${target} PRIVATE
      MORVO_TEST_BIN_DIR="${MORVO_TEST_BIN_DIR}"
      MORVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(prog_targets)
      add_dependencies(${target} ${prog_targets})
    endif()
    morvo_register_test(${target} ${src} ${lib})
  endforeach()
endfunction()

# morvo_register_test(<target> <source> <label> [COST <n>] [PROCESSORS <n>])
# Registers a GoogleTest program in CTest, with the marks its source carries:
#  - "ctest: run serial": a test that measures deadlines and wake-up delays runs alone, so other
#    test programs cannot steal its CPU; the "serial" label lets scripts/test run these after
#    the others instead of draining the pool for each.
#  - "ctest: shards <n>": a long program runs as n tests, each with every n-th of its test cases
#    (GoogleTest's own sharding), so that a parallel run is not left waiting on it alone.
function(morvo_register_test target src label)
  cmake_parse_arguments(ARG "" "COST;PROCESSORS" "" ${ARGN})
  file(STRINGS ${src} serial_mark LIMIT_COUNT 1 REGEX "ctest: run serial")
  file(STRINGS ${src} shard_mark LIMIT_COUNT 1 REGEX "ctest: shards [0-9]+")
  set(labels ${label})
  if(serial_mark)
    list(APPEND labels serial)
  endif()
  set(shards 1)
  if(shard_mark)
    string(REGEX REPLACE ".*ctest: shards ([0-9]+).*" "\\1" shards "${shard_mark}")
  endif()
  set(names "")
  if(shards GREATER 1)
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      set(name ${target}.shard${i})
      add_test(NAME ${name} COMMAND ${target})
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
      list(APPEND names ${name})
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${target})
    set(names ${target})
  endif()
  set_tests_properties(${names} PROPERTIES TIMEOUT 300 LABELS "${labels}")
  if(shards GREATER 1)
    # A program is split for being long: its cases start before every other test, so that the
    # longest of them does not start late and end the run alone.
    set_tests_properties(${names} PROPERTIES COST 1000)
  elseif(ARG_COST)
    set_tests_properties(${names} PROPERTIES COST ${ARG_COST})
  endif()
  if(ARG_PROCESSORS)
    set_tests_properties(${names} PROPERTIES PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(serial_mark)
    set_tests_properties(${names} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# morvo_add_program(<name> SOURCES <files>... [LIBS <targets>...])
# Every program of the system is built twice from one source: the 6.x build ("producao",
# queues opened with mode 0x41) in bin/producao and the 5.x build ("legado") in bin/legado,
# under the same file name. The builds differ only in compile definitions.
function(morvo_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  foreach(build producao legado)
    set(target ${name}_${build})
    add_executable(${target} ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
                          RUNTIME_OUTPUT_DIRECTORY ${MORVO_BIN_DIR}/${build})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    if(build STREQUAL "producao")
      target_compile_definitions(${target} PRIVATE MORVO_BUILD_NAME="producao"
                                 MORVO_BUILD_PRODUCAO=1 MORVO_QUEUE_MODE=0x41)
    else()
      target_compile_definitions(${target} PRIVATE MORVO_BUILD_NAME="legado"
                                 MORVO_BUILD_LEGADO=1 MORVO_QUEUE_MODE=0)
    endif()
  endforeach()
endfunction()

# morvo_add_single_program(<name> SOURCES <files>... [LIBS <targets>...])
# A program built once (Tilbex), into bin/.
function(morvo_add_single_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MORVO_BIN_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# morvo_test_library(<name> <folder> <label> SOURCES <files>... [DEFINES <defs>...])
# A shared object that the tests load as a plug-in, built under <folder> without the "lib"
# prefix; when the build has the throwaway signing key it is also signed there as
# "<name>_assinado.so", with <label> as the signature's product field.
function(morvo_test_library name pasta rotulo)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/assinatura)
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${pasta}
                        CXX_VISIBILITY_PRESET hidden)
  if(MORVO_CHAVE_TESTE_ASSINATURA)
    add_dependencies(${name} chave_assinatura)
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND assinatura assina ${MORVO_CHAVE_TESTE_ASSINATURA}
                               $<TARGET_FILE:${name}> ${pasta}/${name}_assinado.so
                               "Morvo testes" "${rotulo} ${name}" "Assinatura de teste"
                               "20260101" "Equipe Morvo"
                       COMMENT "Signing ${name}")
  endif()
endfunction()

# morvo_add_salas_test(<name> <label> [<option>...])
# The test <name>, labelled <label>: tools/salas/verifica_salas.py over the calling directory's
# src/ with the given options (the rooms and their order, the units kept out of every loop, the
# library whose calls are read); it fails on an include or call that breaks them.
function(morvo_add_salas_test name rotulo)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ${name}
           COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/salas/verifica_salas.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/src ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS ${rotulo})
endfunction()
