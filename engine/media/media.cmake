# The media engine over our media kit: voice channel slots, codec table, send and
# playout, external transports, SRTP, voice processing.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AVEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CallStatsMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngineCodecs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngineConference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngineDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngineFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngineSrtp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngineDtmf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaEngineExtTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaKitVoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaKitVoiceMedia.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaObjectBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoCallbacks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoComponents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoDeviceList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoEngineGips.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoEngineCapture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoKitSafe.cpp)
target_link_libraries(${engine_floor} PUBLIC mediakit)
