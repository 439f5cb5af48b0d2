// The deck and slide records written straight into JSON text. A picture that
// many slides share is one string in memory; only the text holds it again
// for every use, so an answer costs its own size once.
#include "pptx.h"

namespace lumora {

namespace {

void append_text(std::string& out, std::string_view text) {
  out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A data URL is a fixed MIME type and Base64: nothing in it needs escaping.
std::size_t url_room(const ImageList& images) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < images.size(); ++i) n += images[i].size() + 3;  // quotes and comma
  return n;
}

// {"index":N,"paragraphs":[...],"images":[
std::string slide_head(const Slide& slide) {
  std::string head = "{\"index\":" + std::to_string(slide.index) + ",\"paragraphs\":";
  head += json(slide.paragraphs).dump(-1, ' ', false, json::error_handler_t::replace);
  head += ",\"images\":[";
  return head;
}

// Writes the slide records, reserving their whole size plus `tail` bytes
// first, so the big text is allocated once, never grown by doubling.
void append_slides(std::string& out, const std::vector<Slide>& slides, std::size_t tail) {
  std::vector<std::string> heads;
  heads.reserve(slides.size());
  std::size_t size = 2;
  for (const auto& s : slides) {
    heads.push_back(slide_head(s));
    size += heads.back().size() + url_room(s.images) + 3;
  }
  out.reserve(out.size() + size + tail);
  out.push_back('[');
  for (std::size_t i = 0; i < slides.size(); ++i) {
    if (i) out.push_back(',');
    out += heads[i];
    const ImageList& images = slides[i].images;
    for (std::size_t k = 0; k < images.size(); ++k) {
      if (k) out.push_back(',');
      out.push_back('"');
      out += images[k];
      out.push_back('"');
    }
    out += "]}";
  }
  out.push_back(']');
}

}  // namespace

void append_json(std::string& out, const std::vector<Slide>& slide_details, std::size_t room_after) {
  append_slides(out, slide_details, room_after);
}

void append_json(std::string& out, const SlideDeck& deck, std::size_t room_after) {
  out += "{\"path\":";
  append_text(out, deck.path);
  out += ",\"title\":";
  append_text(out, deck.title);
  out += ",\"slides\":";
  out += json(deck.slides).dump(-1, ' ', false, json::error_handler_t::replace);
  out += ",\"slide_details\":";
  append_slides(out, deck.slide_details, 1 + room_after);
  out.push_back('}');
}

}  // namespace lumora
