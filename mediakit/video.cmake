# The video half: codecs through libavcodec, RTP payload formats, channels, capture
# devices (the test pattern, V4L2 cameras through libv4l2) and the capture thread.
pkg_check_modules(MEDIAKIT_AVCODEC REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil)
# libavcodec and libavutil are opened at the first coder's creation
# (AvCodecLibrary), not linked: only their headers are needed here. Programs that
# call them directly link PkgConfig::MEDIAKIT_AVCODEC themselves.
pkg_check_modules(MEDIAKIT_V4L2 REQUIRED IMPORTED_TARGET GLOBAL libv4l2)
add_library(mediakit_avcodec_headers INTERFACE)
target_include_directories(mediakit_avcodec_headers SYSTEM INTERFACE ${MEDIAKIT_AVCODEC_INCLUDE_DIRS})
target_compile_options(mediakit_avcodec_headers INTERFACE ${MEDIAKIT_AVCODEC_CFLAGS_OTHER})
set(MEDIAKIT_VIDEO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/video/AvCodecLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/CaptureDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/FrameAssembler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/TestPattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/V4l2Device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video/VideoPayload.cpp
)
set(MEDIAKIT_VIDEO_LIBS mediakit_avcodec_headers PkgConfig::MEDIAKIT_V4L2 ${CMAKE_DL_LIBS})
