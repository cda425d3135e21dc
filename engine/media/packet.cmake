# Engine object base and the stream packet framing shared by the media and network parts.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ObjectBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RtpPacket.cpp)
