# Every test runs with TMPDIR set to one folder in the build tree, emptied
# before the tests and checked empty after them (test_tmpdir_prepare and
# test_tmpdir_left_empty, added by velto_add_test_tmpdir_check).
set(VELTO_TEST_TMPDIR ${PROJECT_BINARY_DIR}/test-tmp)
# Each test's own XDG folders (config, data, state, cache), emptied with the
# TMPDIR: in folders all tests shared, one test's start wiped the log another
# was reading back (a program's first log line starts its log afresh), and one
# test's preference write changed another's log level.
set(VELTO_TEST_HOMES ${PROJECT_BINARY_DIR}/test-homes)

# velto_use_test_tmpdir(TEST...): the tests use that folder and need the check.
# Every test of the tree passes through here, so here each is also counted as
# the processors it keeps busy: scripts/test runs ctest with two slots per core,
# a test labelled integration (it mostly waits on its peers) takes one, any
# other test two (a core). Call it after setting the test's LABELS.
function(velto_use_test_tmpdir)
  foreach(t ${ARGN})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "TMPDIR=${VELTO_TEST_TMPDIR}"
      "XDG_CONFIG_HOME=${VELTO_TEST_HOMES}/${t}/config" "XDG_DATA_HOME=${VELTO_TEST_HOMES}/${t}/data"
      "XDG_STATE_HOME=${VELTO_TEST_HOMES}/${t}/state" "XDG_CACHE_HOME=${VELTO_TEST_HOMES}/${t}/cache")
    # Made here, and emptied and made again by test_tmpdir_prepare: programs
    # expect them to exist (Mesa makes its shader cache in XDG_CACHE_HOME only then).
    file(MAKE_DIRECTORY ${VELTO_TEST_HOMES}/${t})
    set_property(TEST ${t} APPEND PROPERTY FIXTURES_REQUIRED velto_test_tmpdir)
    get_test_property(${t} LABELS labels)
    get_test_property(${t} PROCESSORS processors)
    if(NOT processors AND NOT "integration" IN_LIST labels)
      set_property(TEST ${t} PROPERTY PROCESSORS 2)
    endif()
  endforeach()
endfunction()

# velto_without_fuzzer_coverage(): the current folder and those below it compile
# without libFuzzer's coverage hooks; for code no fuzz target links, where the
# hooks would only cost compile and link time.
function(velto_without_fuzzer_coverage)
  if(VELTO_LIBFUZZER)
    get_directory_property(options COMPILE_OPTIONS)
    list(REMOVE_ITEM options -fsanitize=fuzzer-no-link)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
endfunction()

# velto_with_fuzzer_coverage(): puts them back, for a folder a fuzz target links.
function(velto_with_fuzzer_coverage)
  if(VELTO_LIBFUZZER)
    set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
  endif()
endfunction()

function(velto_add_test_tmpdir_check)
  add_test(NAME test_tmpdir_prepare
           COMMAND ${CMAKE_COMMAND} -DDIR=${VELTO_TEST_TMPDIR} -DHOMES=${VELTO_TEST_HOMES} -DMODE=prepare -P ${PROJECT_SOURCE_DIR}/cmake/TestTmpDir.cmake)
  add_test(NAME test_tmpdir_left_empty
           COMMAND ${CMAKE_COMMAND} -DDIR=${VELTO_TEST_TMPDIR} -DMODE=check -P ${PROJECT_SOURCE_DIR}/cmake/TestTmpDir.cmake)
  set_tests_properties(test_tmpdir_prepare PROPERTIES FIXTURES_SETUP velto_test_tmpdir)
  set_tests_properties(test_tmpdir_left_empty PROPERTIES FIXTURES_CLEANUP velto_test_tmpdir)
endfunction()

# velto_add_test(NAME SOURCES src... LIBS lib... [LABELS l...] [TIMEOUT s] [GROUPS label=filter...])
# One GoogleTest executable, run as one ctest test; with GROUPS, as one ctest
# test NAME.label per group (its positive gtest filter, patterns joined by ':')
# and NAME.rest for every case no group names, so ctest -j runs a slow
# program's groups side by side and no case is left out. TIMEOUT is each one's.
function(velto_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;GROUPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES VELTO_TEST_PROGRAM ON)
  # Some libraries' flags bring -pthread; every program has it, so that all
  # share one precompiled header (velto_test_pch).
  target_compile_options(${name} PRIVATE -pthread)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Where window tests save their screenshots (tests/support/Screenshots.h),
  # however they are run.
  target_compile_definitions(${name} PRIVATE VELTO_SCREENSHOT_ROOT="${PROJECT_BINARY_DIR}/screenshots")
  # Programs with windows get an X server each (scripts/own-display): side by
  # side on one display they took each other's focus, activation and pointer.
  if(T_LIBS MATCHES "velto_app_|Qt6::Widgets|[Ww]recksend")
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/own-display)
  endif()
  set(tests)
  if(T_GROUPS)
    set(named)
    foreach(group ${T_GROUPS})
      string(FIND "${group}" "=" at)
      if(at LESS 1)
        message(FATAL_ERROR "velto_add_test(${name}): group '${group}' is not label=filter")
      endif()
      string(SUBSTRING "${group}" 0 ${at} label)
      math(EXPR from "${at} + 1")
      string(SUBSTRING "${group}" ${from} -1 filter)
      if(filter STREQUAL "" OR filter MATCHES "-")
        message(FATAL_ERROR "velto_add_test(${name}): group ${label} needs a positive filter")
      endif()
      add_test(NAME ${name}.${label} COMMAND ${name} --gtest_color=no --gtest_filter=${filter})
      list(APPEND tests ${name}.${label})
      list(APPEND named ${filter})
    endforeach()
    string(REPLACE ";" ":" named "${named}")
    add_test(NAME ${name}.rest COMMAND ${name} --gtest_color=no --gtest_filter=-${named})
    list(APPEND tests ${name}.rest)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set(tests ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VELTO_RESOURCES=${PROJECT_SOURCE_DIR}/resources;VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELTO_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
  velto_use_test_tmpdir(${tests})
endfunction()

# velto_add_benchmark(NAME SOURCES src... LIBS lib...)
# A Google Benchmark executable, smoke-run once by ctest; it exits non-zero
# (and the smoke run fails) when a benchmark reports an error.
function(velto_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} velto_bench_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300 LABELS bench
    ENVIRONMENT "VELTO_RESOURCES=${PROJECT_SOURCE_DIR}/resources;VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  velto_use_test_tmpdir(${name}_smoke)
endfunction()

# Adds every child folder of the current source folder that has a CMakeLists.txt,
# in name order, so a new area needs no edit of its parent.
function(velto_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# velto_library_headers(TARGET folder...)
# A library sees, and shows to what links it, only its own source folders and those
# of the libraries it links: each library gets a tree of links in the build folder
# instead of the whole source tree, so an include of a library above fails to build.
function(velto_library_headers target)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
  # Log lines name headers by their project path, not the link tree's.
  target_compile_options(${target} PUBLIC -fmacro-prefix-map=${root}/=)
endfunction()

# Unity builds (VELTO_UNITY): each target's C++ sources are compiled a few at a
# time, one generated source including several, which parses the shared headers
# and emits their inline code once per batch instead of once per file. The
# generated sources include by a path relative to themselves, so the compiler
# cache hits across clones of the tree. After each file VELTO_SUBSYSTEM is
# undefined, so the next one names its own log tag. A source with a property of
# its own (definitions, options), a generated one, or one marked
# SKIP_UNITY_BUILD_INCLUSION, is compiled alone; a target with the property
# VELTO_NO_UNITY keeps all its files apart, a file named (by its project path) in
# VELTO_UNITY_ALONE (cmake/UnityAlone.cmake) is compiled alone, and VELTO_UNITY_BATCH sets how many
# go into one (default VELTO_UNITY_BATCH, 8).
set(VELTO_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")

function(velto_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(no_unity ${target} VELTO_NO_UNITY)
  if(imported OR no_unity)
    return()
  endif()
  get_target_property(batch ${target} VELTO_UNITY_BATCH)
  if(NOT batch)
    set(batch ${VELTO_UNITY_BATCH})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(pool)
  foreach(source ${sources})
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    set(own FALSE)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS
                     INCLUDE_DIRECTORIES GENERATED HEADER_FILE_ONLY)
      get_source_file_property(value ${path} DIRECTORY ${source_dir} ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    file(RELATIVE_PATH in_tree ${PROJECT_SOURCE_DIR} ${path})
    # A file that two targets build stays a source of its own in each.
    if(in_tree IN_LIST VELTO_UNITY_ALONE)
      set(own TRUE)
    endif()
    get_property(users GLOBAL PROPERTY VELTO_UNITY_USERS_${in_tree})
    list(LENGTH users users)
    if(NOT own AND users EQUAL 1 AND NOT in_tree MATCHES "^\\.\\./")
      list(APPEND pool ${path})
    endif()
  endforeach()
  list(LENGTH pool count)
  if(count LESS 2)
    return()
  endif()
  set(unity_dir ${binary_dir}/unity)
  file(RELATIVE_PATH to_root ${unity_dir} ${PROJECT_SOURCE_DIR})
  string(REGEX REPLACE "/$" "" to_root "${to_root}")
  set(index 0)
  set(in_batch 0)
  set(content "")
  set(unity_sources)
  foreach(path ${pool})
    file(RELATIVE_PATH in_tree ${PROJECT_SOURCE_DIR} ${path})
    string(APPEND content "#include \"${to_root}/${in_tree}\"\n#undef VELTO_SUBSYSTEM\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL batch)
      file(CONFIGURE OUTPUT ${unity_dir}/${target}_${index}.cpp CONTENT "${content}")
      list(APPEND unity_sources ${unity_dir}/${target}_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(in_batch 0)
      set(content "")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT ${unity_dir}/${target}_${index}.cpp CONTENT "${content}")
    list(APPEND unity_sources ${unity_dir}/${target}_${index}.cpp)
  endif()
  # The files stay in the target (for moc and the IDE), as headers.
  set_source_files_properties(${pool} DIRECTORY ${source_dir} PROPERTIES HEADER_FILE_ONLY ON)
  set_property(TARGET ${target} APPEND PROPERTY SOURCES ${unity_sources})
  # Log lines name the included files by their project path, as without batches.
  # (the compiler cache hands the compiler paths relative to the build folder).
  file(RELATIVE_PATH from_build ${PROJECT_BINARY_DIR} ${unity_dir})
  set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS "-fmacro-prefix-map=${unity_dir}/${to_root}/="
    "-fmacro-prefix-map=${from_build}/${to_root}/=")
endfunction()

# The buildable targets of FOLDER and the folders below it, into the variable OUT.
function(velto_targets_below folder out)
  get_property(found DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    velto_targets_below(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# velto_unity_build(): every target of the project in batches; called once, last.
function(velto_unity_build)
  velto_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(NOT sources)
      continue()
    endif()
    foreach(source ${sources})
      if(source MATCHES "\\$<")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH in_tree ${PROJECT_SOURCE_DIR} ${path})
      set_property(GLOBAL APPEND PROPERTY VELTO_UNITY_USERS_${in_tree} ${target})
    endforeach()
  endforeach()
  # A static library whose code is in a shared library and also linked into
  # programs beside it keeps a file per object: a program pulls from the archive
  # only objects for symbols the shared library lacks, and a batch would bring
  # others along, a second copy of code and globals the shared library exports.
  set(in_shared)
  set(in_programs)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      velto_static_closure(${target} found)
      list(APPEND in_shared ${found})
    elseif(type STREQUAL "EXECUTABLE")
      velto_static_closure(${target} found)
      list(APPEND in_programs ${found})
    endif()
  endforeach()
  foreach(library ${in_shared})
    if(library IN_LIST in_programs)
      set_property(TARGET ${library} PROPERTY VELTO_NO_UNITY ON)
    endif()
  endforeach()
  foreach(target ${targets})
    if(VELTO_UNITY)
      velto_unity_target(${target})
    endif()
    if(VELTO_PCH)
      velto_precompile_target(${target})
    endif()
  endforeach()
endfunction()

# The static libraries of the project that TARGET links, directly or through
# the libraries it links (of a shared library met on the way, only what it
# passes on), into the variable OUT.
function(velto_static_closure target out)
  set(seen)
  set(found)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${item})
    endif()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link ${links})
      if(link AND NOT link MATCHES "NOTFOUND$")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether TARGET links a Qt module, directly or through the libraries it links.
function(velto_links_qt target out)
  set(seen)
  set(queue ${target})
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    set(links)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${item} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link ${links} ${interface})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link AND NOT link MATCHES "NOTFOUND$" AND NOT link MATCHES "\\$<")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Precompiled headers (VELTO_PCH): cmake/pch/VeltoPch.h for a target of three or
# more compiled sources; the test programs cmake/pch/VeltoTestPch.h, built once
# (velto_test_pch) and shared by every program without Qt, since they are all
# compiled with the same flags; a program with Qt builds its own, with its Qt
# modules' definitions.
function(velto_precompile_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
     OR target STREQUAL "velto_test_pch")
    return()
  endif()
  get_target_property(no_pch ${target} VELTO_NO_PCH)
  if(no_pch)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(compiled 0)
  foreach(source ${sources})
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    get_source_file_property(header ${path} DIRECTORY ${source_dir} HEADER_FILE_ONLY)
    if(NOT header)
      math(EXPR compiled "${compiled} + 1")
    endif()
  endforeach()
  get_target_property(test_program ${target} VELTO_TEST_PROGRAM)
  velto_links_qt(${target} qt)
  # The shared one only where the programs have its flags: under tests/, but
  # not the fuzz targets (see tests/CMakeLists.txt).
  set(shared_flags FALSE)
  if(source_dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)" AND NOT source_dir MATCHES "/tests/fuzz$")
    set(shared_flags TRUE)
  endif()
  if(test_program AND NOT qt AND shared_flags AND TARGET velto_test_pch)
    target_precompile_headers(${target} REUSE_FROM velto_test_pch)
  elseif(test_program AND compiled GREATER_EQUAL 2)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/VeltoTestPch.h)
  elseif(compiled GREATER_EQUAL 3)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/VeltoPch.h)
  endif()
endfunction()

# The shared precompiled header of the test programs without Qt; called in
# tests/, so that it is compiled with the test code's options.
function(velto_add_test_pch)
  add_library(velto_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/VeltoTestPch.cpp)
  # Compiled as the programs are (position-independent executables).
  set_target_properties(velto_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(velto_test_pch PRIVATE -fPIE -pthread)
  target_link_libraries(velto_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(velto_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/VeltoTestPch.h)
endfunction()
