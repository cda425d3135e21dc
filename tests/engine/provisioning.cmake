# The provisioning client: reply format, HTTPS transport, requests against the simulator.
if(TARGET Korvane AND TARGET velto_service_sim)
  velto_add_test(test_engine_provisioning
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/service/ReplyFormatTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/service/HttpsTransportTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/service/ProvisioningTest.cpp
    LIBS Korvane velto_service_sim PkgConfig::VELTO_GIO
    TIMEOUT 180)
endif()
