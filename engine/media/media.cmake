# The media engine over our media kit: voice channel slots, codec table, send and
# playout, external transports, SRTP, voice processing.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngineExtTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaKitVoice.cpp)
target_link_libraries(Korvane PUBLIC mediakit)
