# Calls: SDP model and codec choice, offers and answers.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CallManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallStateAnswer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallStateMedia.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallVideoEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallStateSdp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodecSelection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodecTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SdpFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SipExtensions.cpp)
target_link_libraries(${engine_floor} PRIVATE velto_sip_stack)
