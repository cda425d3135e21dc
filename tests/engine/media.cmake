# Media engine: slots, codec table, failure cases, transports, SRTP, and two
# engines carrying a tone over loopback UDP and TCP (127.0.0.1 only).
velto_add_test(test_engine_media
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/media/AVEventsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/MediaEngineDtmfTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/MediaEngineExtTransportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/MediaEngineLoopbackTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/MediaEngineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/MediaEngineVoiceFeaturesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/MediaEngineVoiceQualityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/MediaObjectBaseTest.cpp
  LIBS Korvane
  TIMEOUT 240)

# Call statistics: the flow monitor on a fake clock, the map, and the upload to
# the service simulator on 127.0.0.1.
velto_add_test(test_engine_callstats
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/CallStatsMgrTest.cpp
  LIBS Korvane velto_service_sim
  TIMEOUT 120)

# Makes the ring-back and ringing sounds of resources/sounds.
add_executable(velto_make_tone_sounds ${CMAKE_CURRENT_LIST_DIR}/media/MakeToneSounds.cpp)
target_include_directories(velto_make_tone_sounds PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(velto_make_tone_sounds PRIVATE mediakit)

# Video engine: the codec table, channels, capture devices, and two engines
# carrying video both ways over loopback UDP with SRTP (127.0.0.1 only).
velto_add_test(test_engine_video
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/VideoEngineLoopbackTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/EngineVideoWiringTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/VideoCaptureDevicesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media/VideoChannelObjectsTest.cpp
  LIBS Korvane
  TIMEOUT 120)
