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

// Byte-aligned picture and GOB start codes: 0x00 0x00 then 1xxxxxxx.
bool startCodeAt(const uint8_t* data, std::size_t length, std::size_t i) {
  return i + 2 < length && data[i] == 0 && data[i + 1] == 0 && (data[i + 2] & 0x80);
}

// RFC 2190 mode A: a payload starts at a picture or GOB start code and carries
// whole bytes (SBIT and EBIT 0); GOBs that fit go together. A GOB longer than a
// packet is cut at byte boundaries, as senders without macroblock positions do.
void packH263(const uint8_t* data, std::size_t length, std::size_t maxPayload,
              std::vector<std::vector<uint8_t>>& out) {
  // The fields the header repeats from the picture header (PSC 22 bits, TR 8,
  // PTYPE 13): TR, the source format, picture coding type, UMV, SAC and AP.
  uint8_t tr = 0;
  uint8_t src = 0;
  uint8_t flags = 0;  // I U S A
  if (length >= 6 && startCodeAt(data, length, 0) && (data[2] & 0xFC) == 0x80) {
    const uint64_t bits = (uint64_t{data[2]} << 24) | (uint64_t{data[3]} << 16) | (uint64_t{data[4]} << 8) | data[5];
    // bits counted from bit 16 of the picture: TR at 22-29, PTYPE at 30-42.
    const auto at = [&](int bit, int width) {
      return static_cast<uint8_t>((bits >> (32 - (bit - 16) - width)) & ((1u << width) - 1));
    };
    tr = at(22, 8);
    src = at(35, 3);
    flags = at(38, 4);
  }
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < length; ++i) {
    if (startCodeAt(data, length, i)) starts.push_back(i);
  }
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  starts.push_back(length);
  const std::size_t room = maxPayload - 4;
  std::size_t at = 0;
  std::size_t next = 1;  // index of the first start code after `at`
  while (at < length) {
    // As many whole GOBs as fit; else as much of this one as fits.
    std::size_t end = at;
    while (next < starts.size() && starts[next] - at <= room) end = starts[next++];
    if (end == at) end = std::min(length, at + room);
    while (next < starts.size() && starts[next] <= end) ++next;
    std::vector<uint8_t> p;
    p.reserve(4 + end - at);
    p.push_back(0);  // F 0 (mode A), P 0, SBIT 0, EBIT 0
    p.push_back(static_cast<uint8_t>((src << 5) | (flags << 1)));
    p.push_back(0);  // R, DBQ, TRB
    p.push_back(tr);
    p.insert(p.end(), data + at, data + end);
    out.push_back(std::move(p));
    at = end;
  }
}

bool unpackH263(const std::vector<PayloadView>& payloads, std::vector<uint8_t>& out) {
  uint8_t lastEbit = 0;
  for (const auto& p : payloads) {
    H263PayloadHeader h;
    if (!parseH263PayloadHeader(p.data, p.length, h)) return false;
    // The bits left out at the end of one packet are those the next starts with.
    if (h.sbit != ((8 - lastEbit) & 7) || (h.sbit != 0 && out.empty())) return false;
    const uint8_t* bits = p.data + h.headerLength;
    std::size_t n = p.length - h.headerLength;
    if (h.sbit != 0) {
      out.back() = static_cast<uint8_t>((out.back() & (0xFF << (8 - h.sbit))) | (bits[0] & (0xFF >> h.sbit)));
      ++bits;
      --n;
    }
    out.insert(out.end(), bits, bits + n);
    if (h.ebit != 0) {
      if (n == 0) return false;  // nothing of this packet's own left to end in part
      out.back() = static_cast<uint8_t>(out.back() & (0xFF << h.ebit));
    }
    lastEbit = h.ebit;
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

bool parseH263PayloadHeader(const uint8_t* data, std::size_t length, H263PayloadHeader& out) {
  if (!data || length < 4) return false;
  const bool f = data[0] & 0x80;
  const bool p = data[0] & 0x40;
  H263PayloadHeader h;
  h.mode = !f ? H263PayloadHeader::Mode::kA : p ? H263PayloadHeader::Mode::kC : H263PayloadHeader::Mode::kB;
  if (!f && p) return false;  // no such mode
  h.headerLength = !f ? 4 : p ? 12 : 8;
  if (length <= h.headerLength) return false;  // a header alone carries no picture
  h.sbit = (data[0] >> 3) & 7;
  h.ebit = data[0] & 7;
  h.src = static_cast<uint8_t>(((data[1] >> 5) & 7));
  if (h.mode == H263PayloadHeader::Mode::kA) {
    h.intra = !(data[1] & 0x10);
    h.tr = data[3];
  } else {
    h.quant = data[1] & 0x1F;
    h.gobn = data[2] >> 3;
    h.mba = static_cast<uint16_t>(((data[2] & 7) << 6) | (data[3] >> 2));
    h.intra = !(data[4] & 0x80);
    if (h.mode == H263PayloadHeader::Mode::kC) h.tr = data[11];
  }
  // One byte whose start and end bits leave nothing of it.
  if (length == h.headerLength + 1 && h.sbit + h.ebit >= 8) return false;
  out = h;
  return true;
}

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
