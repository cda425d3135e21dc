# Plain UDP media, direct or through a UDP relay.
target_sources(Korvane PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UdpTransport.cpp)
