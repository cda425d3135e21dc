# Calls: SDP parsing and codec choice, offers, answers and hold offers over
# scripted media connections.
velto_add_test(test_engine_calls_sdp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/calls/CallManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/calls/CallRendezvousTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/calls/CallStateSdpTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/calls/CallStateTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/calls/MediaStreamTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/calls/SdpFactoryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/calls/SipExtensionsTest.cpp
  LIBS Korvane
  TIMEOUT 60)
