# cmake -DDIR=<folder> [-DHOMES=<folder>] -DMODE=prepare|check -P TestTmpDir.cmake
# prepare: an empty folder, and each test's XDG folders (one folder a test
# below HOMES) emptied. check: fails, naming what is left, when a test left
# anything in it (each test must write only in a folder of its own and remove it).
if(MODE STREQUAL "prepare")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  if(HOMES)
    file(GLOB tests LIST_DIRECTORIES true "${HOMES}/*")
    foreach(test ${tests})
      file(REMOVE_RECURSE "${test}")
      file(MAKE_DIRECTORY "${test}/config" "${test}/data" "${test}/state" "${test}/cache")
    endforeach()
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
