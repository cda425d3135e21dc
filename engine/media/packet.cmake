# Engine object base and the stream packet framing shared by the media and network parts.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ObjectBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RtpPacket.cpp)
