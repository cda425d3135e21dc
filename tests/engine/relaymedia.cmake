# Media transports: receive loops, plain UDP media and relay media links, with two
# engines carrying a tone over loopback (127.0.0.1 and 127.0.0.2 only).
velto_add_test(test_engine_relaymedia
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/relaymedia/DatagramToneTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/relaymedia/RelayLatencyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/relaymedia/RelayLinkTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/relaymedia/RelayToneTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/relaymedia/RelayVideoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/relaymedia/StreamMediaReceiverTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/relaymedia/UdpTransportTest.cpp
  LIBS Korvane velto_zavrelay_server
  TIMEOUT 240)
