# Engine API core: properties, logging, listener registry, utilities.
velto_add_test(test_engine_api
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/api/PropertyStoreTest.cpp
  LIBS Korvane)
