# Web-service client: reply machinery and contact model (no network), and the
# client against the service simulator on 127.0.0.1. Each case makes HTTPS
# requests under ASan: 25 s alone took over 120 s beside a CPU burner, hence
# the room in the time-outs.
velto_add_test(test_engine_webservice
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceReplyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/ContactModelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceClientTest.cpp
  LIBS Korvane velto_service_sim
  TIMEOUT 600)

# The data families against the simulator's account state: requests, records,
# read-back, and the failure paths of each family.
velto_add_test(test_engine_webservice_families
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceHistoryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceSettingsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceAccountTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceRoomsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceFamilyReplyTest.cpp
  LIBS Korvane velto_service_sim
  TIMEOUT 600)
