# The border-controller test: one INVITE judged with the SIP stack's parser.
target_sources(${engine_floor} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/BadSipBorderController.cpp)
target_link_libraries(${engine_floor} PRIVATE velto_sip_stack)
