# Engine API core: properties, logging, listener registry, utilities.
velto_add_test(test_engine_api
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/api/EngineSlotsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/EventListenersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/KorvaneAPITest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/KorvaneAPIMediaTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/PropertyStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api/UtilitiesTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/FakePreferences.cpp
  LIBS Korvane)
# The platform functions the tests call (the standard preferences) are the
# engine's own copy, exported by libKorvane: a second copy of the library linked
# in here would shadow it, and ASan (clang) reports its globals, twice
# registered, as an ODR violation. Only the fake the engine lacks is built in.
target_include_directories(test_engine_api PRIVATE $<TARGET_PROPERTY:velto_platform,INTERFACE_INCLUDE_DIRECTORIES>)

# A slot's SIP start against the service simulator and the STUN server:
# failures and the slot's values under concurrent readers and writers.
if(TARGET velto_service_sim AND TARGET velto_stun_server)
  target_sources(test_engine_api PRIVATE ${CMAKE_CURRENT_LIST_DIR}/api/EngineStartTest.cpp)
  target_link_libraries(test_engine_api PRIVATE velto_service_sim velto_stun_server)
endif()

# The engine object's login and account operations against the service simulator.
if(TARGET velto_service_sim)
  velto_add_test(test_engine_login
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/api/EngineLoginTest.cpp
    LIBS Korvane velto_service_sim
    TIMEOUT 120)
endif()
