# The facade: values, the notification centre and the `Korvane` object.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationCenter.cpp)
