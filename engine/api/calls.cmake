# The engine object's call operations.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPICalls.cpp)
