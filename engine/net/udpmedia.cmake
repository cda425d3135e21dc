# Plain UDP media, direct or through a UDP relay.
target_sources(${engine_floor} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UdpTransport.cpp)
