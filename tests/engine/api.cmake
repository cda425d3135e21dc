# Engine API core: properties, logging, listener registry, utilities.
velto_add_test(test_engine_api
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/api/EventListenersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/KorvaneAPITest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/PropertyStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/UtilitiesTest.cpp
  LIBS Korvane velto_platform)
