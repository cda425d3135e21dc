# The border-controller test: one INVITE judged with the SIP stack's parser.
target_sources(Korvane PRIVATE ${CMAKE_CURRENT_LIST_DIR}/BadSipBorderController.cpp)
target_link_libraries(Korvane PRIVATE velto_sip_stack)
