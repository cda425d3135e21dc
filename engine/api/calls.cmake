# The engine object's call operations.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPICalls.cpp)
