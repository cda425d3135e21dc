# The ground floor: what every floor shares. Event types, the listener
# interfaces and their registry, property access and the error size; the
# engine's critical section, stopwatch, path and identifier helpers and the
# sound dispatcher.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CKVCriticalSection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CKVElapsedTimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventListeners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneErrors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneUtilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MacPlaySoundController.cpp)
target_link_libraries(${engine_floor} PUBLIC velto_platform)
