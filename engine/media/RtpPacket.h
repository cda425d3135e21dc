#pragma once

namespace korvane {

// One media packet framed for a stream link: the payload length as eight
// zero-padded ASCII digits, one space, then the payload. Users send mLength bytes
// from mBuffer. Owned and used by one thread at a time; not copyable.
class CKVRtpPacket {
 public:
  static constexpr int kMaxPayload = 99999999;
  static constexpr int kHeaderSize = 9;

  CKVRtpPacket() = default;
  CKVRtpPacket(const CKVRtpPacket&) = delete;
  CKVRtpPacket& operator=(const CKVRtpPacket&) = delete;
  virtual ~CKVRtpPacket();

  // Replaces any previous frame. A length outside 0..kMaxPayload (or a null
  // payload with a length) cannot be framed: no frame is kept and the result is false.
  bool Create(const char* payload, int length);

  char* mBuffer = nullptr;  // owned, new[]
  int mLength = 0;
};

}  // namespace korvane
