#pragma once
// PPTX reader: slide texts and pictures of a local .pptx.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/answer.h"
#include "core/result.h"

namespace lumora {

// Command body of `parse_pptx_file`: the slide deck record or its error text.
CommandResult parse_pptx_file(const std::string& path);

// A slide's pictures as data URLs. Slides that show the same picture share
// one copy of its text: a deck that repeats a picture on every slide costs
// the picture once in memory, not once per use.
class ImageList {
 public:
  using Url = std::shared_ptr<const std::string>;
  void push_back(Url url) { urls_.push_back(std::move(url)); }
  std::size_t size() const { return urls_.size(); }
  bool empty() const { return urls_.empty(); }
  const std::string& operator[](std::size_t i) const { return *urls_[i]; }
  const Url& shared(std::size_t i) const { return urls_[i]; }
  std::vector<std::string> copies() const;
  bool operator==(const std::vector<std::string>& other) const { return copies() == other; }

 private:
  std::vector<Url> urls_;
};

// One slide: 1-based position, non-empty paragraph texts, up to four
// pictures as data URLs.
struct Slide {
  std::uint64_t index = 0;
  std::vector<std::string> paragraphs;
  ImageList images;
};

struct SlideDeck {
  std::string path;                 // exactly as passed
  std::string title;                // file stem, or the default title
  std::vector<std::string> slides;  // each slide's paragraphs joined with " "
  std::vector<Slide> slide_details;
};

// Most data-URL bytes of pictures in one answer of the host (256 MiB): past
// it a deck answer, its copy for the page and the page's own copy would not
// fit a classroom computer's memory.
inline constexpr std::size_t kMaxAnswerPictureUrlBytes = 256u << 20;

struct PptxReadOptions {
  // False: slide texts only, every `images` left empty and no picture read
  // (for callers that only count slides or read their texts).
  bool pictures = true;
  // Ceiling on the data-URL bytes of all pictures of one answer, counting a
  // picture again for every slide that shows it. Pictures that would pass it
  // are left out; every slide keeps its texts.
  std::size_t max_picture_url_bytes = kMaxAnswerPictureUrlBytes;
};

// The reader without JSON: the deck or its error text. Safe to call from
// any thread, concurrently.
Result<SlideDeck> read_pptx(const std::string& path, const PptxReadOptions& options = {});
// The same over an archive held in memory (no path checks; `path` only names
// the deck). Used by fuzzing and by callers that already hold the bytes.
Result<SlideDeck> read_pptx_bytes(std::string_view bytes, const std::string& path, const PptxReadOptions& options = {});

json to_json(const Slide& slide);
json to_json(const SlideDeck& deck);

// The same records written straight into JSON text, each shared picture
// copied only into the text: big answers are never held twice. The room for
// `room_after` more bytes is reserved too, so a caller that closes an outer
// record after them does not make the text grow again.
void append_json(std::string& out, const std::vector<Slide>& slide_details, std::size_t room_after = 0);
void append_json(std::string& out, const SlideDeck& deck, std::size_t room_after = 0);

// Pieces of the reader that other modules and tests rely on.
namespace pptx {
inline constexpr std::size_t kMaxPictureBytes = 3145728;
inline constexpr std::size_t kMaxPartBytes = 64u << 20;  // slide, relationship and presentation parts
inline constexpr std::uint64_t kUnnumbered = 9999;
inline constexpr const char* kDefaultTitle = "未命名课件";

// Deck title from a path: file stem with '/' and '\\' as separators.
std::string title_from_path(std::string_view path);
// Slide number of a kept part name (9999 when it has none).
std::uint64_t slide_number(std::string_view part_name);
// Picture part named by a relationship target, if any.
std::optional<std::string> picture_candidate(std::string_view target);
std::string_view mime_type(std::string_view candidate);
// Paragraph texts of a slide part.
std::vector<std::string> slide_paragraphs(std::string_view xml);
// Picture candidates of a slide's relationship part, in document order.
std::vector<std::string> picture_candidates(std::string_view rels_xml);
}  // namespace pptx

}  // namespace lumora
