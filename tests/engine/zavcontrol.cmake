# Relay control against the testbed's relay server, on 127.0.0.1 only.
velto_add_test(test_zav_control
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zavcontrol/ZavRelayControlTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zavcontrol/ZavScriptedReplyTest.cpp
  LIBS Korvane velto_zavrelay_server
  TIMEOUT 120)
