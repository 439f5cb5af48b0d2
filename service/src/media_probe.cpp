/*
 * Identifies audio and video containers from their leading bytes and reads what their headers say
 * about duration, resolution, track kinds and codec. probe_media reads the first 64 KB through a
 * ByteSource, which is either an in-memory string or a file read by seeking. It then tries each
 * format probe in a fixed order, and the first probe whose magic matches fills MediaInfo. The MP4
 * and Matroska probes walk nested boxes or elements recursively, capped in depth and count; the
 * other probes read fixed offsets. An optional left unset means unknown, while false means the
 * headers showed the thing absent.
 */
#include "media_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace lumora::service {

namespace {

// ---- byte helpers -------------------------------------------------------------

uint64_t be(const std::string& s, size_t off, size_t n) {
  // Big-endian read of up to n bytes; bytes past the end are simply not read, so the bytes 01 02
  // with n 4 give 0x0102 rather than a fault.
  uint64_t v = 0;
  for (size_t i = 0; i < n && off + i < s.size(); ++i) v = (v << 8) | static_cast<unsigned char>(s[off + i]);
  return v;
}
// Little-endian read from the last byte down, with missing bytes counting as zero, so the bytes 01
// 02 with n 4 give 0x0201.
uint64_t le(const std::string& s, size_t off, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | (off + i < s.size() ? static_cast<unsigned char>(s[off + i]) : 0);
  return v;
}
bool has(const std::string& s, size_t off, const char* magic, size_t n) {
  return s.size() >= off + n && std::memcmp(s.data() + off, magic, n) == 0;
}
// Reinterprets 8 big-endian bytes as the bits of a double, as Matroska durations and AMF0 numbers
// are stored.
double be_double(const std::string& s, size_t off) {
  uint64_t bits = be(s, off, 8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
// Each duration worked out in this file passes through this check, so a garbage float, a zero or a
// value of a week or more leaves duration_sec unset.
bool plausible(double seconds) { return std::isfinite(seconds) && seconds > 0 && seconds < 7 * 24 * 3600.0; }

class StringSource : public ByteSource {
 public:
  // Holds a reference, so the string must outlive the source.
  explicit StringSource(const std::string& s) : s_(s) {}
  uint64_t size() const override { return s_.size(); }
  std::string read(uint64_t offset, size_t n) const override {
    if (offset >= s_.size()) return {};
    return s_.substr(static_cast<size_t>(offset), n);
  }

 private:
  const std::string& s_;
};

class FileSource : public ByteSource {
 public:
  // The size is measured once by seeking to the end; later reads clamp to it.
  explicit FileSource(const std::filesystem::path& p) : in_(p, std::ios::binary) {
    if (!in_) throw std::runtime_error("无法打开文件");
    in_.seekg(0, std::ios::end);
    size_ = static_cast<uint64_t>(in_.tellg());
  }
  uint64_t size() const override { return size_; }
  std::string read(uint64_t offset, size_t n) const override {
    if (offset >= size_) return {};
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::string out(n, '\0');
    // A short read at end of file sets failbit, and clearing it lets the next seek and read work.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(std::max<std::streamsize>(in_.gcount(), 0)));
    return out;
  }

 private:
  // Mutable because read is const but moves the stream position.
  mutable std::ifstream in_;
  uint64_t size_ = 0;
};

// ---- ISO base media (MP4, MOV, M4A) -------------------------------------------

struct Mp4State {
  // timescale and duration come from mvhd, and fragment_duration from mehd. in_video_track and the
  // track size are per-track scratch that mp4_track resets.
  uint64_t timescale = 0;
  uint64_t duration = 0;
  uint64_t fragment_duration = 0;
  bool in_video_track = false;
  int track_w = 0, track_h = 0;
};

void mp4_walk(const ByteSource& src, uint64_t begin, uint64_t end, int depth, Mp4State& st, MediaInfo& info);

// Walks one trak with a copy of the state whose track fields are cleared, so one track's handler
// or size never carries into the next. Only the first video track with a nonzero size sets width
// and height. Movie-level fields found inside the track are copied back.
void mp4_track(const ByteSource& src, uint64_t begin, uint64_t end, int depth, Mp4State& st, MediaInfo& info) {
  Mp4State local = st;
  local.track_w = local.track_h = 0;
  local.in_video_track = false;
  mp4_walk(src, begin, end, depth + 1, local, info);
  if (local.in_video_track) {
    info.has_video = true;
    if (local.track_w > 0 && local.track_h > 0 && !info.width) {
      info.width = local.track_w;
      info.height = local.track_h;
    }
  }
  st.timescale = local.timescale;
  st.duration = local.duration;
  st.fragment_duration = local.fragment_duration;
}

// Reads box headers one after another between begin and end: a 4-byte size and a 4-byte type, then
// a 64-bit size when size is 1; size 0 means the box runs to the end. Container boxes recurse, and
// the leaf boxes of interest are read at offsets that depend on their version byte. Depth 8 and
// 4096 boxes per level bound the work.
void mp4_walk(const ByteSource& src, uint64_t begin, uint64_t end, int depth, Mp4State& st, MediaInfo& info) {
  if (depth > 8) return;
  uint64_t pos = begin;
  int guard = 0;
  while (pos + 8 <= end && ++guard < 4096) {
    std::string h = src.read(pos, 16);
    if (h.size() < 8) return;
    uint64_t size = be(h, 0, 4);
    std::string type = h.substr(4, 4);
    uint64_t header = 8;
    if (size == 1) {
      if (h.size() < 16) return;
      size = be(h, 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // After clamping, size is at least 8, because the loop requires pos + 8 <= end, so pos always
    // moves forward.
    if (size < header || pos + size > end) size = end - pos;  // truncated file: read what is there
    uint64_t body = pos + header;
    uint64_t body_end = pos + size;
    if (type == "moov" || type == "mdia" || type == "minf" || type == "mvex") {
      mp4_walk(src, body, body_end, depth + 1, st, info);
    } else if (type == "trak") {
      mp4_track(src, body, body_end, depth, st, info);
    } else if (type == "mvhd") {
      std::string b = src.read(body, 32);
      // Version 1 has 64-bit times, which puts timescale at byte 20 and an 8-byte duration at 24;
      // version 0 has 32-bit fields at 12 and 16.
      if (!b.empty() && b[0] == 1) {
        st.timescale = be(b, 20, 4);
        st.duration = be(b, 24, 8);
      } else {
        st.timescale = be(b, 12, 4);
        st.duration = be(b, 16, 4);
      }
    } else if (type == "mehd") {
      std::string b = src.read(body, 12);
      st.fragment_duration = (!b.empty() && b[0] == 1) ? be(b, 4, 8) : be(b, 4, 4);
    } else if (type == "tkhd") {
      std::string b = src.read(body, 96);
      // Width and height are 16.16 fixed point and the shift keeps the integer part: 0x07800000 >>
      // 16 = 1920.
      size_t off = (!b.empty() && b[0] == 1) ? 88 : 76;
      st.track_w = static_cast<int>(be(b, off, 4) >> 16);
      st.track_h = static_cast<int>(be(b, off + 4, 4) >> 16);
    } else if (type == "hdlr") {
      std::string b = src.read(body, 12);
      // The handler type lies 8 bytes into the body. "vide" marks the current track as video,
      // while "soun" sets has_audio directly.
      std::string handler = b.size() >= 12 ? b.substr(8, 4) : "";
      if (handler == "vide") st.in_video_track = true;
      if (handler == "soun") info.has_audio = true;
    }
    if (size == 0) return;
    pos += size;
  }
}

// Recognises the file by the type of its first box (bytes 4–7), which must be one of a few
// top-level types. With no ftyp, or with brand "qt  ", it is labelled MOV; M4A or M4B brands give
// M4A; anything else is MP4. The major brand, with trailing spaces removed, becomes codec_hint.
bool probe_mp4(const ByteSource& src, const std::string& head, MediaInfo& info) {
  static const char* kTop[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"};
  std::string first = head.size() >= 8 ? head.substr(4, 4) : "";
  if (std::none_of(std::begin(kTop), std::end(kTop), [&](const char* t) { return first == t; })) return false;
  std::string brand = first == "ftyp" ? head.substr(8, 4) : "";
  if (brand == "qt  " || (first != "ftyp")) {
    info.container = "mov";
    info.label = "QuickTime (MOV)";
    info.extension = "mov";
  } else if (brand == "M4A " || brand == "M4B ") {
    info.container = "mp4";
    info.label = "MP4 音频 (M4A)";
    info.extension = "m4a";
  } else {
    info.container = "mp4";
    info.label = "MP4";
    info.extension = "mp4";
  }
  while (!brand.empty() && brand.back() == ' ') brand.pop_back();
  info.codec_hint = brand;
  Mp4State st;
  mp4_walk(src, 0, src.size(), 0, st, info);
  if (st.timescale) {  // a movie header was found: absent track kinds are really absent
    if (!info.has_video) info.has_video = false;
    if (!info.has_audio) info.has_audio = false;
  }
  if (st.timescale > 0) {
    // mvhd's duration is preferred; when it is 0, mehd's duration is used. A timescale of 1000
    // with duration 2 400 000 gives 2400 s.
    uint64_t d = st.duration ? st.duration : st.fragment_duration;
    double sec = static_cast<double>(d) / static_cast<double>(st.timescale);
    if (plausible(sec)) info.duration_sec = sec;
  }
  // An .mp4 that has audio and explicitly no video is relabelled as audio only.
  if (info.has_video == false && info.extension == "mp4" && info.has_audio.value_or(false)) info.label = "MP4 音频";
  return true;
}

// ---- Matroska / WebM ------------------------------------------------------------

// EBML variable-length integer at off; returns its length (0 when invalid).
size_t ebml_vint(const std::string& s, size_t off, uint64_t& value, bool keep_marker, bool& unknown) {
  // The length is one plus the number of leading zero bits in the first byte, so 0x81 is one byte
  // and 0x40 0x02 is two. IDs keep the marker bit, while sizes drop it (0x81 as a size is 1). A
  // size whose value bits are all ones is flagged as unknown.
  if (off >= s.size()) return 0;
  unsigned char first = static_cast<unsigned char>(s[off]);
  size_t len = 1;
  while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
  // A first byte of 0 has no marker within 8 bits and is refused, as is a length that runs past
  // the data.
  if (len > 8 || off + len > s.size()) return 0;
  uint64_t v = keep_marker ? first : (first & (0xFF >> len));
  bool all_ones = (first & (0xFF >> len)) == (0xFF >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(s[off + i]);
    v = (v << 8) | c;
    if (c != 0xFF) all_ones = false;
  }
  value = v;
  unknown = !keep_marker && all_ones;
  return len;
}

struct EbmlElement {
  uint64_t id = 0;
  uint64_t size = 0;
  bool unknown_size = false;
  size_t header = 0;
};

// header is the combined length of the ID and size fields, and the body starts right after them.
bool ebml_element(const std::string& s, size_t off, EbmlElement& e) {
  bool ignored = false;
  size_t a = ebml_vint(s, off, e.id, true, ignored);
  if (!a) return false;
  size_t b = ebml_vint(s, off + a, e.size, false, e.unknown_size);
  if (!b) return false;
  e.header = a + b;
  return true;
}

// Walks elements between begin and end, descends into Segment, Info, Tracks, TrackEntry and Video,
// and reads leaf values into info and the out-parameters. Each TrackEntry gets its own track_type,
// so the type is judged after all of its children are read. Width, height and codec_hint keep the
// first value seen.
void mkv_children(const std::string& s, size_t begin, size_t end, int depth, MediaInfo& info, uint64_t& timescale,
                  std::optional<double>& raw_duration, int& track_type) {
  // The headers we read nest five deep (Segment/Tracks/TrackEntry/Video/...);
  // deeper is a crafted file.
  if (depth > 8) return;
  size_t pos = begin;
  int guard = 0;
  // The 100000 cap bounds the loop for data made of many tiny elements.
  while (pos < end && ++guard < 100000) {
    EbmlElement e;
    if (!ebml_element(s, pos, e)) return;
    size_t body = pos + e.header;
    if (body > s.size()) return;
    if (e.id == 0x1F43B675) return;  // first Cluster: the headers are behind us
    // An unknown-sized element, as live recorders write for Segment, is taken to run to the
    // parent's end.
    size_t body_end = e.unknown_size ? end : static_cast<size_t>(std::min<uint64_t>(end, body + e.size));
    switch (e.id) {
      case 0x18538067:  // Segment
      case 0x1549A966:  // Info
      case 0x1654AE6B:  // Tracks
        mkv_children(s, body, body_end, depth + 1, info, timescale, raw_duration, track_type);
        break;
      case 0xAE: {      // TrackEntry
        int type = 0;
        mkv_children(s, body, body_end, depth + 1, info, timescale, raw_duration, type);
        if (type == 1) info.has_video = true;
        if (type == 2) info.has_audio = true;
        break;
      }
      case 0xE0:  // Video
        mkv_children(s, body, body_end, depth + 1, info, timescale, raw_duration, track_type);
        break;
      case 0x83: track_type = static_cast<int>(be(s, body, static_cast<size_t>(e.size))); break;
      case 0xB0: if (!info.width) info.width = static_cast<int>(be(s, body, static_cast<size_t>(e.size))); break;
      case 0xBA: if (!info.height) info.height = static_cast<int>(be(s, body, static_cast<size_t>(e.size))); break;
      case 0x2AD7B1: timescale = be(s, body, static_cast<size_t>(e.size)); break;
      case 0x4489:  // Duration, a float in timescale units
        if (e.size == 8) {
          raw_duration = be_double(s, body);
        } else if (e.size == 4) {
          uint32_t bits = static_cast<uint32_t>(be(s, body, 4));
          float f;
          std::memcpy(&f, &bits, sizeof f);
          raw_duration = f;
        }
        break;
      case 0x86: {  // CodecID
        std::string codec = s.substr(body, static_cast<size_t>(std::min<uint64_t>(e.size, 32)));
        if (info.codec_hint.empty()) {
          if (codec == "A_OPUS") info.codec_hint = "Opus";
          else if (codec == "A_VORBIS") info.codec_hint = "Vorbis";
          else if (codec.rfind("A_AAC", 0) == 0) info.codec_hint = "AAC";
          else if (codec == "V_VP8") info.codec_hint = "VP8";
          else if (codec == "V_VP9") info.codec_hint = "VP9";
          else if (codec.rfind("V_MPEG4/ISO/AVC", 0) == 0) info.codec_hint = "H.264";
        }
        break;
      }
      default: break;
    }
    if (e.unknown_size) return;  // its children (read above) run to the end
    pos = body + static_cast<size_t>(e.size);
    // A huge size can wrap pos below body, and that ends the walk.
    if (pos < body) return;
  }
}

bool probe_matroska(const ByteSource& src, const std::string& head, MediaInfo& info) {
  // Only the first 2 MB is parsed. The EBML header element is read first to find DocType, and the
  // walk starts after it.
  if (!has(head, 0, "\x1A\x45\xDF\xA3", 4)) return false;
  // Headers sit before the first cluster; 2 MB covers them in practice.
  std::string s = src.read(0, 2 * 1024 * 1024);
  EbmlElement hdr;
  std::string doctype = "matroska";
  if (ebml_element(s, 0, hdr)) {
    size_t pos = hdr.header, end = std::min<size_t>(s.size(), hdr.header + static_cast<size_t>(hdr.size));
    while (pos < end) {
      EbmlElement e;
      if (!ebml_element(s, pos, e)) break;
      if (e.id == 0x4282) doctype = s.substr(pos + e.header, static_cast<size_t>(std::min<uint64_t>(e.size, 16)));
      pos += e.header + static_cast<size_t>(e.size);
    }
    // The default scale is 1 000 000 ns per unit, so without a TimestampScale element a Duration
    // of 125000.0 gives 125 s.
    uint64_t timescale = 1000000;
    std::optional<double> raw;
    int type = 0;
    mkv_children(s, std::min(end, s.size()), s.size(), 0, info, timescale, raw, type);
    // Seeing any track means the track list was read, so the kind not seen is set to false instead
    // of staying unknown.
    if (info.has_audio || info.has_video) {  // the track list was read
      if (!info.has_audio) info.has_audio = false;
      if (!info.has_video) info.has_video = false;
    }
    if (raw) {
      double sec = *raw * static_cast<double>(timescale) / 1e9;
      if (plausible(sec)) info.duration_sec = sec;
    }
  }
  if (doctype == "webm") {
    info.container = "webm";
    info.label = "WebM";
    info.extension = "webm";
  } else {
    info.container = "matroska";
    info.label = "Matroska (MKV)";
    info.extension = "mkv";
  }
  return true;
}

// ---- RIFF: AVI and WAV ------------------------------------------------------------

bool probe_riff(const ByteSource& src, const std::string& head, MediaInfo& info) {
  // Both AVI and WAV start with "RIFF"; the form type at byte 8 chooses between them, and any
  // other form is left for later probes.
  if (!has(head, 0, "RIFF", 4)) return false;
  if (has(head, 8, "AVI ", 4)) {
    info.container = "avi";
    info.label = "AVI";
    info.extension = "avi";
    std::string h = src.read(0, 4096);
    auto at = h.find("avih");
    if (at != std::string::npos && at + 48 <= h.size()) {
      size_t d = at + 8;
      // The avih body gives microseconds per frame at 0, total frames at 16, width at 32 and
      // height at 36; 40000 µs per frame and 3000 frames give 120 s.
      uint64_t us_per_frame = le(h, d, 4), frames = le(h, d + 16, 4);
      int w = static_cast<int>(le(h, d + 32, 4)), hgt = static_cast<int>(le(h, d + 36, 4));
      double sec = static_cast<double>(us_per_frame) * static_cast<double>(frames) / 1e6;
      if (plausible(sec)) info.duration_sec = sec;
      if (w > 0 && hgt > 0) {
        info.width = w;
        info.height = hgt;
        info.has_video = true;
      }
    }
    return true;
  }
  if (has(head, 8, "WAVE", 4)) {
    info.container = "wav";
    info.label = "WAV";
    info.extension = "wav";
    info.has_audio = true;
    info.has_video = false;
    // Chunks are walked from byte 12, each with a 4-byte tag and a little-endian size. fmt
    // supplies the byte rate at offset 8 of its body, and the data chunk's size divided by it is
    // the duration: 1 764 000 bytes at 176 400 bytes/s is 10 s.
    uint64_t pos = 12, byte_rate = 0;
    for (int guard = 0; guard < 64 && pos + 8 <= src.size(); ++guard) {
      std::string c = src.read(pos, 24);
      uint64_t size = le(c, 4, 4);
      if (has(c, 0, "fmt ", 4)) byte_rate = le(c, 8 + 8, 4);
      if (has(c, 0, "data", 4)) {
        // The declared data size is clamped to the bytes actually present, so a truncated
        // recording gets the shorter duration it really holds.
        uint64_t data = std::min<uint64_t>(size, src.size() - (pos + 8));
        if (byte_rate) {
          double sec = static_cast<double>(data) / static_cast<double>(byte_rate);
          if (plausible(sec)) info.duration_sec = sec;
        }
        break;
      }
      // An odd-sized chunk is followed by one pad byte.
      pos += 8 + size + (size & 1);
    }
    return true;
  }
  return false;
}

// ---- Ogg ----------------------------------------------------------------------------

bool probe_ogg(const ByteSource& src, const std::string& head, MediaInfo& info) {
  // Only the first page and the last page near the end are read; no full scan of the stream is
  // done.
  if (!has(head, 0, "OggS", 4)) return false;
  info.container = "ogg";
  info.label = "Ogg";
  info.extension = "ogg";
  // First page: header + segment table, then the codec's identification packet.
  size_t segs = head.size() > 26 ? static_cast<unsigned char>(head[26]) : 0;
  // Byte 26 of the page header is the segment count, so the first packet starts at 27 plus that
  // count.
  size_t payload = 27 + segs;
  double rate = 0;
  uint64_t pre_skip = 0;
  if (has(head, payload, "OpusHead", 8)) {
    info.codec_hint = "Opus";
    info.label = "Ogg (Opus)";
    info.extension = "opus";
    rate = 48000;
    // Opus always counts granules at 48 kHz. The pre-skip at bytes 10–11 of OpusHead is subtracted
    // from the final granule.
    pre_skip = le(head, payload + 10, 2);
    info.has_audio = true;
  } else if (has(head, payload, "\x01vorbis", 7)) {
    info.codec_hint = "Vorbis";
    info.label = "Ogg (Vorbis)";
    // Vorbis stores its sample rate at byte 12 of the identification packet.
    rate = static_cast<double>(le(head, payload + 12, 4));
    info.has_audio = true;
  } else if (has(head, payload, "\x80theora", 7)) {
    info.codec_hint = "Theora";
    info.has_video = true;
  }
  // The duration is the granule position of the last page found in the final 64 KB, counted in
  // samples and divided by rate. Granule 4 800 312 with pre-skip 312 at 48 kHz is 100 s. Theora
  // sets no rate, so it gets no duration.
  if (rate > 0) {
    uint64_t n = std::min<uint64_t>(src.size(), 65536);
    std::string tail = src.read(src.size() - n, static_cast<size_t>(n));
    auto at = tail.rfind("OggS");
    if (at != std::string::npos && at + 14 <= tail.size()) {
      uint64_t granule = le(tail, at + 6, 8);
      // A granule of all ones marks a page on which no packet ends, so it gives no duration.
      if (granule != ~0ull && granule > pre_skip) {
        double sec = static_cast<double>(granule - pre_skip) / rate;
        if (plausible(sec)) info.duration_sec = sec;
      }
    }
  }
  return true;
}

// ---- FLV, ASF (WMV), MPEG-TS, MP3, ADTS --------------------------------------------

bool probe_flv(const std::string& head, MediaInfo& info) {
  if (!has(head, 0, "FLV", 3)) return false;
  info.container = "flv";
  info.label = "FLV";
  info.extension = "flv";
  // The flags byte at offset 4 carries 4 for audio and 1 for video.
  unsigned char flags = head.size() > 4 ? static_cast<unsigned char>(head[4]) : 0;
  info.has_audio = (flags & 4) != 0;
  info.has_video = (flags & 1) != 0;
  // onMetaData is AMF0: name (u16 length + text), type 0 (number), 8-byte double.
  auto number = [&](const char* key) -> std::optional<double> {
    // The needle is the key as an AMF0 string (a zero high byte, a length byte, then the text)
    // followed by type marker 0, and the double comes right after it. Only the 64 KB head is
    // searched.
    std::string needle = std::string(1, '\0') + static_cast<char>(std::strlen(key)) + key + std::string(1, '\0');
    auto at = head.find(needle);
    if (at == std::string::npos || at + needle.size() + 8 > head.size()) return std::nullopt;
    return be_double(head, at + needle.size());
  };
  if (auto d = number("duration"); d && plausible(*d)) info.duration_sec = *d;
  auto w = number("width"), h = number("height");
  // Width and height count only inside 1–19999.
  if (w && h && *w > 0 && *h > 0 && *w < 20000 && *h < 20000) {
    info.width = static_cast<int>(*w);
    info.height = static_cast<int>(*h);
  }
  return true;
}

// Matches the 16-byte kHeader identifier, then looks for kFileProps in the head. Play duration in
// 100 ns units minus preroll in ms gives seconds: play 1 230 000 000 with preroll 3000 is 123 − 3
// = 120 s.
bool probe_asf(const std::string& head, MediaInfo& info) {
  static const char kHeader[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
  static const char kFileProps[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
  if (!has(head, 0, kHeader, 16)) return false;
  info.container = "asf";
  info.label = "Windows Media (WMV/ASF)";
  info.extension = "wmv";
  auto at = head.find(std::string(kFileProps, 16));
  if (at != std::string::npos && at + 80 <= head.size()) {
    uint64_t play = le(head, at + 64, 8);     // 100 ns units
    uint64_t preroll = le(head, at + 80, 8);  // ms
    double sec = static_cast<double>(play) / 1e7 - static_cast<double>(preroll) / 1000.0;
    if (plausible(sec)) info.duration_sec = sec;
  }
  return true;
}

bool probe_ts(const std::string& head, MediaInfo& info) {
  // Bytes 0 and 188 must both be 0x47, the sync bytes of two consecutive 188-byte packets. No
  // duration or tracks are read.
  if (head.size() < 189 || head[0] != 0x47 || head[188] != 0x47) return false;
  info.container = "mpegts";
  info.label = "MPEG-TS";
  info.extension = "ts";
  return true;
}

// A leading ID3 tag alone is enough to call the file MP3. Otherwise the first two bytes must carry
// 11 set sync bits.
bool probe_mpeg_audio(const std::string& head, MediaInfo& info) {
  size_t off = 0;
  if (has(head, 0, "ID3", 3) && head.size() >= 10) {
    // Syncsafe size of the tag, then the first frame.
    off = 10 + ((be(head, 6, 1) & 0x7F) << 21 | (be(head, 7, 1) & 0x7F) << 14 | (be(head, 8, 1) & 0x7F) << 7 |
                (be(head, 9, 1) & 0x7F));
    info.container = "mp3";
    info.label = "MP3";
    info.extension = "mp3";
    info.has_audio = true;
    info.has_video = false;
    return true;
  }
  if (head.size() < off + 2) return false;
  unsigned char a = static_cast<unsigned char>(head[off]), b = static_cast<unsigned char>(head[off + 1]);
  if (a != 0xFF || (b & 0xE0) != 0xE0) return false;
  int layer = (b >> 1) & 3;
  // Layer bits of 0 with the top four bits of the second byte set mean ADTS AAC; any nonzero layer
  // means MP3.
  if (layer == 0 && (b & 0xF0) == 0xF0) {
    info.container = "aac";
    info.label = "AAC (ADTS)";
    info.extension = "aac";
  } else if (layer != 0) {
    info.container = "mp3";
    info.label = "MP3";
    info.extension = "mp3";
  } else {
    return false;
  }
  info.has_audio = true;
  info.has_video = false;
  return true;
}

}  // namespace

MediaInfo probe_media(const ByteSource& src) {
  MediaInfo info;
  std::string head = src.read(0, 64 * 1024);
  // With fewer than 4 bytes every field stays unset and the format is unknown.
  if (head.size() < 4) return info;
  try {
    // Order matters. TS and MPEG audio check only sync patterns, so they run after the probes that
    // compare fixed magic strings, and the first match stops the chain.
    if (probe_matroska(src, head, info) || probe_riff(src, head, info) || probe_ogg(src, head, info) ||
        probe_flv(head, info) || probe_asf(head, info) || probe_mp4(src, head, info) || probe_ts(head, info) ||
        probe_mpeg_audio(head, info))
      return info;
  } catch (const std::exception&) {
    // A damaged header past the magic: keep what was recognised.
  }
  return info;
}

// Sums the durations on #EXTINF lines, reading at most 32 characters after the tag; strtod stops
// at the comma before the title. "#EXTINF:9.5," and "#EXTINF:10," give 19.5.
std::optional<double> hls_playlist_seconds(std::string_view m3u8) {
  double total = 0;
  bool any = false;
  size_t pos = 0;
  while (pos < m3u8.size()) {
    size_t eol = m3u8.find('\n', pos);
    std::string_view line = m3u8.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    pos = eol == std::string_view::npos ? m3u8.size() : eol + 1;
    if (line.substr(0, 8) != "#EXTINF:") continue;
    std::string value(line.substr(8, 32));
    char* end = nullptr;
    double d = std::strtod(value.c_str(), &end);
    // A line with no number, a negative value or more than a day is skipped rather than failing
    // the whole playlist; no valid lines, or an implausible total, give nullopt.
    if (end == value.c_str() || !std::isfinite(d) || d < 0 || d > 86400) continue;
    total += d;
    any = true;
  }
  if (!any || !plausible(total)) return std::nullopt;
  return total;
}

// The temporary StringSource lives for the whole call, so its reference to bytes stays valid.
MediaInfo probe_media_bytes(const std::string& bytes) { return probe_media(StringSource(bytes)); }

// FileSource is built before probe_media runs, so its "cannot open" exception reaches the caller
// instead of the catch inside probe_media.
MediaInfo probe_media_file(const std::filesystem::path& file) { return probe_media(FileSource(file)); }

// Below half a second it prints one decimal, e.g. "0.4 秒". Otherwise the value is rounded and
// leading zero units are dropped: 3725 s gives "1 小时 02 分 05 秒" and 65 s gives "1 分 05 秒".
std::string duration_text(double seconds) {
  long total = std::lround(seconds);
  if (total < 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f 秒", seconds);
    return buf;
  }
  long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  char buf[64];
  if (h > 0) std::snprintf(buf, sizeof buf, "%ld 小时 %02ld 分 %02ld 秒", h, m, s);
  else if (m > 0) std::snprintf(buf, sizeof buf, "%ld 分 %02ld 秒", m, s);
  else std::snprintf(buf, sizeof buf, "%ld 秒", s);
  return buf;
}

// Uses binary units: 1536 bytes is "1.5 KB" and 5 242 880 bytes is "5.0 MB"; anything under 1024
// is shown in bytes.
std::string size_text(uint64_t bytes) {
  char buf[32];
  if (bytes >= 1024ull * 1024 * 1024) std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  else if (bytes >= 1024ull * 1024) std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024));
  else if (bytes >= 1024) std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  else std::snprintf(buf, sizeof buf, "%llu 字节", static_cast<unsigned long long>(bytes));
  return buf;
}

}  // namespace lumora::service
