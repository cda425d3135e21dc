# Web-service client: reply machinery and contact model (no network), and the
# client against the service simulator on 127.0.0.1.
velto_add_test(test_engine_webservice
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceReplyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/ContactModelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/WebServiceClientTest.cpp
  LIBS Korvane velto_service_sim
  TIMEOUT 120)
