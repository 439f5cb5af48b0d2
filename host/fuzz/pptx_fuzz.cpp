// Fuzzes the PPTX reader. The first byte picks what the rest is:
//   0..127   a whole archive (read_pptx_bytes, then the JSON answer)
//   128..191 a slide part (paragraph rules)
//   192..255 a relationship part (picture candidates)
// Bare parts let mutations reach the XML rules, which inside an archive sit
// behind compression and CRC checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pptx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] < 128) {
    auto r = lumora::read_pptx_bytes(rest, "D:\\课件\\fuzz.pptx");
    if (r.ok()) {
      auto j = lumora::to_json(*r);
      (void)j.dump();
    }
  } else if (data[0] < 192) {
    auto paragraphs = lumora::pptx::slide_paragraphs(rest);
    for (const auto& p : paragraphs) {
      if (p.empty()) __builtin_trap();  // empty paragraphs are never kept
    }
  } else {
    auto candidates = lumora::pptx::picture_candidates(rest);
    for (const auto& c : candidates) (void)lumora::pptx::mime_type(c);
  }
  return 0;
}
