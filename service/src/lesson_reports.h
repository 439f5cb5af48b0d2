#pragma once
// Rule-based lesson evaluation reports (Markdown) for lesson videos and
// classroom recordings, built from what the media headers say plus a fixed
// primary-school science observation template. They state that a local rule
// engine wrote them.
#include <cstdint>
#include <string>

#include "media_probe.h"

namespace lumora::service {

struct MediaFacts {
  std::string title;          // lesson title (already cleaned)
  std::string filename;       // client's file name, display only
  std::string declared_type;  // Content-Type the client declared (recordings)
  uint64_t size = 0;
  MediaInfo info;
  std::optional<double> duration_override;  // e.g. a playlist's own total
};

std::string video_evaluation_markdown(const MediaFacts& f);
std::string audio_report_markdown(const MediaFacts& f);

// Text helpers shared by the upload handlers.
// Without ASCII white space and ideographic spaces (U+3000) at either end.
std::string trim_text(const std::string& s);
// At most max_bytes of s, cut on a UTF-8 character boundary.
std::string utf8_prefix(const std::string& s, size_t max_bytes);
// A client file name reduced to its last path component, without control
// characters, at most 200 bytes. Display data only.
std::string display_file_name(const std::string& name);
// File name without its last extension.
std::string file_stem(const std::string& name);

}  // namespace lumora::service
