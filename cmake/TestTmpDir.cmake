# cmake -DDIR=<folder> [-DHOMES=<folder>] -DMODE=prepare|check -P TestTmpDir.cmake
# prepare: an empty folder (and the tests' own XDG folders removed). check: fails, naming what is left, when a test left
# anything in it (each test must write only in a folder of its own and remove it).
if(MODE STREQUAL "prepare")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  if(HOMES)
    file(REMOVE_RECURSE "${HOMES}")
  endif()
elseif(MODE STREQUAL "check")
  file(GLOB left LIST_DIRECTORIES true "${DIR}/*" "${DIR}/.*")
  if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "tests left files in their TMPDIR:\n  ${names}")
  endif()
else()
  message(FATAL_ERROR "MODE must be prepare or check")
endif()
