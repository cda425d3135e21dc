#include "mediakit/video/VideoPayload.h"

#include <algorithm>

namespace mediakit {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr uint8_t kNalFuA = 28;
constexpr uint8_t kNalStapA = 24;

void cutPlain(const uint8_t* data, std::size_t length, std::size_t maxPayload,
              std::vector<std::vector<uint8_t>>& out) {
  for (std::size_t at = 0; at < length; at += maxPayload) {
    const std::size_t n = std::min(maxPayload, length - at);
    out.emplace_back(data + at, data + at + n);
  }
}

// RFC 4629: cut at picture/GOB start codes (0x00 0x00 then 1xxxxxxx), long pieces
// further at any byte.
void packH263(const uint8_t* data, std::size_t length, std::size_t maxPayload,
              std::vector<std::vector<uint8_t>>& out) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0x80)) starts.push_back(i);
  }
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  starts.push_back(length);
  const std::size_t room = maxPayload - 2;
  for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
    std::size_t at = starts[s];
    const std::size_t end = starts[s + 1];
    bool first = true;
    while (at < end) {
      const bool dropZeros = first && end - at >= 2 && data[at] == 0 && data[at + 1] == 0;
      const std::size_t from = dropZeros ? at + 2 : at;
      const std::size_t n = std::min(room, end - from);
      std::vector<uint8_t> p;
      p.reserve(2 + n);
      p.push_back(dropZeros ? 0x04 : 0x00);  // P bit, no VRC, no extra header
      p.push_back(0x00);
      p.insert(p.end(), data + from, data + from + n);
      out.push_back(std::move(p));
      at = from + n;
      first = false;
    }
  }
}

bool unpackH263(const std::vector<PayloadView>& payloads, std::vector<uint8_t>& out) {
  for (const auto& p : payloads) {
    if (p.length < 2) return false;
    const bool startCode = p.data[0] & 0x04;
    const bool vrc = p.data[0] & 0x02;
    const std::size_t plen = ((p.data[0] & 0x01) << 5) | (p.data[1] >> 3);
    const std::size_t skip = 2 + (vrc ? 1 : 0) + plen;
    if (p.length < skip) return false;
    if (startCode) out.insert(out.end(), {0, 0});
    out.insert(out.end(), p.data + skip, p.data + p.length);
  }
  return true;
}

// The NAL units of an Annex B stream, without their start codes.
std::vector<PayloadView> splitAnnexB(const uint8_t* data, std::size_t length) {
  std::vector<PayloadView> nals;
  std::size_t i = 0;
  std::size_t begin = std::size_t(-1);
  while (i + 2 < length) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (begin != std::size_t(-1)) {
        std::size_t end = i;
        while (end > begin && data[end - 1] == 0) --end;  // the zero of a 4-byte code
        nals.push_back({data + begin, end - begin});
      }
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  if (begin != std::size_t(-1) && begin < length) nals.push_back({data + begin, length - begin});
  return nals;
}

void packH264(const uint8_t* data, std::size_t length, std::size_t maxPayload,
              std::vector<std::vector<uint8_t>>& out) {
  for (const auto& nal : splitAnnexB(data, length)) {
    if (nal.length == 0) continue;
    if (nal.length <= maxPayload) {
      out.emplace_back(nal.data, nal.data + nal.length);
      continue;
    }
    const uint8_t header = nal.data[0];
    const std::size_t room = maxPayload - 2;
    for (std::size_t at = 1; at < nal.length; at += room) {
      const std::size_t n = std::min(room, nal.length - at);
      std::vector<uint8_t> p;
      p.reserve(2 + n);
      p.push_back(static_cast<uint8_t>((header & 0xE0) | kNalFuA));
      uint8_t fu = header & 0x1F;
      if (at == 1) fu |= 0x80;
      if (at + n == nal.length) fu |= 0x40;
      p.push_back(fu);
      p.insert(p.end(), nal.data + at, nal.data + at + n);
      out.push_back(std::move(p));
    }
  }
}

bool unpackH264(const std::vector<PayloadView>& payloads, std::vector<uint8_t>& out) {
  bool inFragment = false;
  for (const auto& p : payloads) {
    if (p.length < 1) return false;
    const uint8_t type = p.data[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      if (inFragment) return false;
      out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
      out.insert(out.end(), p.data, p.data + p.length);
    } else if (type == kNalStapA) {
      if (inFragment) return false;
      std::size_t at = 1;
      while (at < p.length) {
        if (at + 2 > p.length) return false;
        const std::size_t n = (static_cast<std::size_t>(p.data[at]) << 8) | p.data[at + 1];
        at += 2;
        if (n == 0 || at + n > p.length) return false;
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), p.data + at, p.data + at + n);
        at += n;
      }
    } else if (type == kNalFuA) {
      if (p.length < 2) return false;
      const bool start = p.data[1] & 0x80;
      const bool end = p.data[1] & 0x40;
      if (start == inFragment) return false;  // a start inside a unit, or a middle without one
      if (start) {
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.push_back(static_cast<uint8_t>((p.data[0] & 0xE0) | (p.data[1] & 0x1F)));
        inFragment = true;
      }
      out.insert(out.end(), p.data + 2, p.data + p.length);
      if (end) inFragment = false;
    } else {
      return false;  // STAP-B, MTAP and FU-B belong to other modes
    }
  }
  return !inFragment;
}

}  // namespace

std::vector<std::vector<uint8_t>> packetizeVideo(VideoCodecType type, const uint8_t* data, std::size_t length,
                                                 std::size_t maxPayload) {
  std::vector<std::vector<uint8_t>> out;
  if (!data || length == 0 || maxPayload < 16) return out;
  switch (type) {
    case VideoCodecType::kH263: packH263(data, length, maxPayload, out); break;
    case VideoCodecType::kH264: packH264(data, length, maxPayload, out); break;
    case VideoCodecType::kMp4v:
    case VideoCodecType::kI420: cutPlain(data, length, maxPayload, out); break;
  }
  return out;
}

bool depacketizeVideo(VideoCodecType type, const std::vector<PayloadView>& payloads, std::vector<uint8_t>& out) {
  out.clear();
  if (payloads.empty()) return false;
  switch (type) {
    case VideoCodecType::kH263: return unpackH263(payloads, out);
    case VideoCodecType::kH264: return unpackH264(payloads, out);
    case VideoCodecType::kMp4v:
    case VideoCodecType::kI420:
      for (const auto& p : payloads) out.insert(out.end(), p.data, p.data + p.length);
      return true;
  }
  return false;
}

}  // namespace mediakit
