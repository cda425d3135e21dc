/*
 * Builds one length-prefixed frame in a buffer of its own, freeing the previous frame first, so
 * payload must not point into mBuffer.
 */
#include "engine/media/RtpPacket.h"

#include <cstring>

namespace korvane {

CKVRtpPacket::~CKVRtpPacket() { delete[] mBuffer; }

bool CKVRtpPacket::Create(const char* payload, int length) {
  delete[] mBuffer;
  mBuffer = nullptr;
  mLength = 0;
  if (length < 0 || length > kMaxPayload || (length > 0 && !payload)) return false;
  mBuffer = new char[static_cast<size_t>(length) + kHeaderSize];
  mLength = length + kHeaderSize;
  int v = length;
  // Digits are written from the right: a length of 160 gives "00000160", and mLength is 169.
  for (int i = 7; i >= 0; --i) {
    mBuffer[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  mBuffer[8] = ' ';
  if (length > 0) std::memcpy(mBuffer + kHeaderSize, payload, static_cast<size_t>(length));
  return true;
}

}  // namespace korvane
