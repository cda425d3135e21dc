# Engine API core: properties, logging, listener registry, utilities.
velto_add_test(test_engine_api
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/api/EngineSlotsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/EventListenersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/KorvaneAPITest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/KorvaneAPIMediaTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/PropertyStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/UtilitiesTest.cpp
  LIBS Korvane velto_platform)

# The engine object's login and account operations against the service simulator.
if(TARGET velto_service_sim)
  velto_add_test(test_engine_login
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/api/EngineLoginTest.cpp
    LIBS Korvane velto_service_sim
    TIMEOUT 120)
endif()
