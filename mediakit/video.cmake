# The video half: codecs through libavcodec, RTP payload formats, channels, capture
# devices (the test pattern, V4L2 cameras through libv4l2) and the capture thread.
pkg_check_modules(MEDIAKIT_AVCODEC REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil libv4l2)
set(MEDIAKIT_VIDEO_SOURCES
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
set(MEDIAKIT_VIDEO_LIBS PkgConfig::MEDIAKIT_AVCODEC)
