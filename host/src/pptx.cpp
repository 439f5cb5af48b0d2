/*
 * Reads a .pptx archive into a slide deck. Slide parts are picked by name, ordered by the number
 * in their names, and then reordered by the slide list in presentation.xml when that list and its
 * relationships can be read. Each slide's paragraph texts come from its a:p/a:t elements, and its
 * picture candidates come from its relationship part. Pictures are read only after all texts are
 * collected: each picture is read once, turned into a shared data URL, and handed to every slide
 * that uses it until a byte budget runs out. The same file also converts decks to JSON and
 * provides the parse_pptx_file command.
 */
#include "pptx.h"

#include <algorithm>
#include <unordered_map>

#include "base64.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "xml_pull.h"
#include "zip_reader.h"

namespace lumora {
namespace pptx {
namespace {

// Parts kept as slides start with the prefix and end with the suffix; slide_number reads the text
// between them.
constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kSlideSuffix = ".xml";
constexpr std::string_view kSlidesDir = "ppt/slides/";
// Per-slide ceiling on picture candidates, applied before any picture is read.
constexpr std::size_t kPicturesTried = 4;
// Transitional and strict forms of the relationships namespace; either one marks the id attribute
// of p:sldId.
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelationshipsNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
// Strips the prefix as often as it repeats: "../../media/a.png" with "../" gives "media/a.png".
std::string_view trim_start_matches(std::string_view s, std::string_view p) {
  while (!p.empty() && starts_with(s, p)) s.remove_prefix(p.size());
  return s;
}
std::string_view trim_end_matches(std::string_view s, std::string_view p) {
  while (!p.empty() && ends_with(s, p)) s.remove_suffix(p.size());
  return s;
}

// Resolves a relationship target of a part in folder `base` ("ppt/") to a
// part name; empty when it leaves the package.
std::string resolve_part(std::string_view base, std::string_view target) {
  // Examples with base "ppt/": "slides/slide1.xml" gives "ppt/slides/slide1.xml", "/ppt/x.xml"
  // gives "ppt/x.xml", and "../../a" pops "ppt" and then finds nothing left, so the result is
  // empty.
  std::string joined =
      target.starts_with('/') ? std::string(target.substr(1)) : std::string(base) + std::string(target);
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (auto seg : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

bool read_text_part(const ZipReader& zip, std::string_view name, std::string& out) {
  // A part that cannot be read within kMaxPartBytes, or that is not valid UTF-8, counts as absent.
  return zip.read(name, kMaxPartBytes, out) == ZipReader::Status::ok && is_valid_utf8(out);
}

// Presentation order of slide parts: part name -> position in p:sldIdLst.
std::unordered_map<std::string, std::size_t> presentation_order(const ZipReader& zip) {
  std::unordered_map<std::string, std::size_t> order;
  std::string pres, rels;
  // If either part is missing, the map stays empty and the caller keeps the slide-number order.
  if (!read_text_part(zip, "ppt/presentation.xml", pres) ||
      !read_text_part(zip, "ppt/_rels/presentation.xml.rels", rels))
    return order;

  // Keys view into `rels`, which lives until the function returns.
  std::unordered_map<std::string_view, std::string> targets;
  xml::PullReader rr(rels);
  for (auto e = rr.next(); e.kind != xml::Kind::eof && e.kind != xml::Kind::error; e = rr.next()) {
    if ((e.kind != xml::Kind::start && e.kind != xml::Kind::empty) || e.name != "Relationship") continue;
    xml::AttributeReader attrs(e.attrs);
    xml::Attribute a;
    std::optional<std::string_view> id, target;
    bool external = false;
    while (attrs.next(a)) {
      if (a.name == "Id") id = a.value;
      else if (a.name == "Target") target = a.value;
      else if (a.name == "TargetMode") external = a.value == "External";
    }
    // External targets are skipped. When an Id repeats, the first entry stays, because emplace
    // does not replace an existing key.
    if (id && target && !external) targets.emplace(*id, resolve_part("ppt/", *target));
  }

  // The slide's relationship id is the attribute "id" in the relationships
  // namespace, whatever prefix the document gives that namespace.
  struct Binding {
    std::string_view prefix, uri;
    std::size_t depth;  // element depth that declared it
  };
  // A stack of prefix declarations; each entry is removed when the element that declared it
  // closes.
  std::vector<Binding> bindings;
  auto is_relationships = [&](std::string_view prefix) {
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
      if (it->prefix == prefix) return it->uri == kRelationshipsNs || it->uri == kStrictRelationshipsNs;
    return false;
  };

  xml::PullReader pr(pres);
  std::size_t depth = 0;
  std::size_t list_depth = 0;  // depth inside p:sldIdLst, 0 when outside
  for (auto e = pr.next(); e.kind != xml::Kind::eof && e.kind != xml::Kind::error; e = pr.next()) {
    // A child of the list ends at depth list_depth + 1, so only the list's own end arrives at
    // list_depth. Bindings declared by the closing element are popped before depth steps back.
    if (e.kind == xml::Kind::end) {
      if (list_depth != 0 && depth == list_depth) list_depth = 0;
      while (!bindings.empty() && bindings.back().depth == depth) bindings.pop_back();
      --depth;
      continue;
    }
    if (e.kind != xml::Kind::start && e.kind != xml::Kind::empty) continue;
    const std::size_t own_depth = depth + 1;
    xml::AttributeReader declarations(e.attrs);
    xml::Attribute a;
    // Declarations are pushed before the element's attributes are checked, so a prefix declared on
    // p:sldId itself counts.
    while (declarations.next(a))
      if (a.name.starts_with("xmlns:")) bindings.push_back({a.name.substr(6), a.value, own_depth});
    // `depth` still equals the parent's depth here, so only direct children of the list match.
    if (list_depth != 0 && depth == list_depth && e.name == "p:sldId") {
      std::optional<std::string_view> rid;
      xml::AttributeReader attrs(e.attrs);
      while (!rid && attrs.next(a)) {
        const auto colon = a.name.find(':');
        if (colon != std::string_view::npos && a.name.substr(colon + 1) == "id" &&
            is_relationships(a.name.substr(0, colon)))
          rid = a.value;
      }
      if (rid) {
        auto it = targets.find(*rid);
        // The position is the number of distinct parts seen so far; a part listed twice keeps its
        // first position.
        if (it != targets.end() && !it->second.empty()) order.emplace(it->second, order.size());
      }
    }
    // An empty element gets no end event, so depth is not raised and its declarations are popped
    // at once.
    if (e.kind == xml::Kind::start) {
      ++depth;
      if (list_depth == 0 && e.name == "p:sldIdLst") list_depth = depth;
    } else {
      while (!bindings.empty() && bindings.back().depth == own_depth) bindings.pop_back();
    }
  }
  return order;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string url;
  // 5 is the length of "data:" and 8 the length of ";base64,".
  url.reserve(5 + mime.size() + 8 + base64_encoded_size(bytes.size()));
  url.append("data:").append(mime).append(";base64,");
  base64_encode_append(url, bytes);
  return url;
}

SlideDeck read_deck(const ZipReader& zip, const std::string& path, const PptxReadOptions& options) {
  struct Kept {
    std::string_view name;
    std::uint64_t number;
  };
  std::vector<Kept> kept;
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
    std::string_view name = zip.name(i);
    if (!starts_with(name, kSlidePrefix) || !ends_with(name, kSlideSuffix)) continue;
    // Entries for which can_open is false are never treated as slides.
    if (!zip.can_open(i)) continue;
    kept.push_back({name, slide_number(name)});
  }
  // Stable, so parts with equal numbers, such as several kUnnumbered ones, keep their archive
  // order.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.number < b.number; });

  // Slide parts are not renamed when slides move, so the presentation's own
  // list decides the order where it can be read; unlisted parts follow.
  auto order = presentation_order(zip);
  if (!order.empty()) {
    // Unlisted parts share rank order.size() and go after all listed ones. Example: if the list
    // names slide3 then slide1, the order becomes slide3, slide1, then the unlisted slide2.
    auto rank = [&](const Kept& k) {
      auto it = order.find(std::string(k.name));
      return it == order.end() ? order.size() : it->second;
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) { return rank(a) < rank(b); });
  }

  SlideDeck deck;
  deck.path = path;
  deck.title = title_from_path(path);
  deck.slides.reserve(kept.size());
  deck.slide_details.reserve(kept.size());

  // First the texts and picture candidates of every slide, then the pictures,
  // each read and encoded once and shared by every slide that shows it.
  std::unordered_map<std::string, std::optional<ImageList::Url>> pictures;
  std::vector<std::vector<std::string>> candidates(kept.size());
  std::string buffer;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    Slide slide;
    // The index is the position after sorting, not the number in the part name.
    slide.index = i + 1;
    // An unreadable slide part still yields a slide, with no paragraphs.
    if (read_text_part(zip, kept[i].name, buffer)) slide.paragraphs = slide_paragraphs(buffer);
    std::string rels_name = "ppt/slides/_rels/";
    // Example: "ppt/slides/slide3.xml" gives "ppt/slides/_rels/slide3.xml.rels".
    rels_name.append(trim_start_matches(kept[i].name, kSlidesDir)).append(".rels");
    if (options.pictures && read_text_part(zip, rels_name, buffer)) {
      candidates[i] = picture_candidates(buffer);
      // The limit counts candidates tried, not pictures obtained.
      if (candidates[i].size() > kPicturesTried) candidates[i].resize(kPicturesTried);
    }
    std::string joined;
    for (std::size_t k = 0; k < slide.paragraphs.size(); ++k) {
      if (k) joined.push_back(' ');
      joined.append(slide.paragraphs[k]);
    }
    deck.slides.push_back(std::move(joined));
    deck.slide_details.push_back(std::move(slide));
  }

  std::size_t answer_bytes = 0;  // data-URL bytes of the answer so far
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto& images = deck.slide_details[i].images;
    for (const auto& c : candidates[i]) {
      // A new entry starts as nullopt, so a candidate whose read fails is remembered as absent and
      // never read again.
      auto [it, first_use] = pictures.try_emplace(c);
      if (first_use) {
        // Only what still fits is read at all: the room only shrinks, so a
        // picture left out now is left out of every later slide too.
        const std::string_view mime = mime_type(c);
        const std::size_t prefix = 5 + mime.size() + 8;
        // Saturating subtraction: room is 0 once answer_bytes reaches the ceiling.
        const std::size_t room = options.max_picture_url_bytes - std::min(options.max_picture_url_bytes, answer_bytes);
        // Raw bytes whose Base64 still fits after the prefix. Example: ceiling 1000, answer_bytes
        // 600, "image/png" gives prefix 22 and room 400, so cap is 378/4*3 = 282, whose URL is 376
        // + 22 = 398 bytes.
        const std::size_t cap = std::min(kMaxPictureBytes, room > prefix ? (room - prefix) / 4 * 3 : 0);
        if (cap > 0 && zip.read(c, cap, buffer) == ZipReader::Status::ok)
          it->second = std::make_shared<const std::string>(data_url(mime, buffer));
      }
      const auto& url = it->second;
      // Counted per use: a shared picture adds its full size each time it is shown, and a picture
      // skipped here does not stop smaller ones after it.
      if (!url || answer_bytes + (*url)->size() > options.max_picture_url_bytes) continue;
      answer_bytes += (*url)->size();
      images.push_back(*url);
    }
  }
  return deck;
}

Result<SlideDeck> finish(ZipReader::OpenResult opened, const std::string& path, const PptxReadOptions& options) {
  switch (opened.stage) {
    // Each open failure gets its own text. After a successful open the result is always a deck;
    // unreadable parts only leave slides or pictures empty.
    case ZipReader::OpenResult::Stage::not_found: return Error{"文件不存在: " + path};
    case ZipReader::OpenResult::Stage::cannot_open: return Error{"无法打开PPT文件: " + opened.error};
    case ZipReader::OpenResult::Stage::not_zip: return Error{"PPT文件格式无效(仅支持.pptx): " + opened.error};
    case ZipReader::OpenResult::Stage::ok: break;
  }
  return read_deck(*opened.reader, path, options);
}

}  // namespace

std::string title_from_path(std::string_view path) {
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  std::vector<std::string_view> comps;
  std::size_t i = 0;
  // A UNC or device prefix (\\server\share, \\?\, \\.\) is not a file name.
  std::size_t prefix_comps = 0;
  // Two leading separators mark the prefix; its components are dropped after splitting.
  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) prefix_comps = 2;
  while (i < path.size()) {
    while (i < path.size() && is_sep(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_sep(path[i])) ++i;
    if (i > start) comps.push_back(path.substr(start, i - start));
  }
  // A drive prefix ("C:") is not a file name either; "C:name" keeps "name".
  if (!comps.empty() && prefix_comps == 0) {
    std::string_view first = comps.front();
    bool drive = first.size() >= 2 && first[1] == ':' &&
                 ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
    if (drive) {
      // "C:" alone is dropped; "C:deck.pptx" keeps "deck.pptx".
      if (first.size() == 2) comps.erase(comps.begin());
      else comps.front() = first.substr(2);
    }
  }
  if (prefix_comps) {
    // "\\?\C:\..." and "\\.\C:\..." carry the drive as the next component.
    std::size_t drop = 2;
    if (!comps.empty() && (comps.front() == "?" || comps.front() == ".")) {
      // "\\?\C:\d.pptx" drops "?" and "C:"; "\\?\UNC\srv\share\f.pptx" drops four components; any
      // other volume name drops three.
      drop = (comps.size() >= 2 && comps[1].size() == 2 && comps[1][1] == ':') ? 2 : 3;
      if (comps.size() >= 2 && comps[1] == "UNC") drop = 4;
    }
    // min keeps the erase within comps, so "\\server" alone leaves nothing and falls back to the
    // default title.
    comps.erase(comps.begin(), comps.begin() + static_cast<std::ptrdiff_t>(std::min(drop, comps.size())));
  }
  while (!comps.empty() && comps.back() == ".") comps.pop_back();
  // Also the default title when the path ends in "..".
  if (comps.empty() || comps.back() == "..") return kDefaultTitle;
  std::string_view name = comps.back();
  auto dot = name.rfind('.');
  // A name that starts with its only dot, such as ".pptx", stays whole; "a.b.pptx" gives "a.b".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::uint64_t slide_number(std::string_view part_name) {
  // Example: "ppt/slides/slide12.xml" leaves "12", which gives 12; "ppt/slides/slide.xml" leaves
  // "", which gives kUnnumbered.
  std::string_view rest = trim_end_matches(trim_start_matches(part_name, kSlidePrefix), kSlideSuffix);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return kUnnumbered;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return kUnnumbered;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Returns kUnnumbered rather than wrap when the next digit would pass UINT64_MAX.
    if (value > (UINT64_MAX - d) / 10) return kUnnumbered;
    value = value * 10 + d;
  }
  return value;
}

std::optional<std::string> picture_candidate(std::string_view target) {
  // Example: "../media/image1.png" gives "ppt/media/image1.png". Any other form, including one
  // starting with '/', gives none.
  std::string_view rest = trim_start_matches(target, "../");
  if (starts_with(rest, "media/")) return "ppt/" + std::string(rest);
  if (starts_with(rest, "ppt/")) return std::string(rest);
  return std::nullopt;
}

std::string_view mime_type(std::string_view candidate) {
  // The last five characters are enough for the longest suffix checked, ".webp".
  std::string lower(candidate.size() >= 5 ? candidate.substr(candidate.size() - 5) : candidate);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ends_with(lower, ".png")) return "image/png";
  if (ends_with(lower, ".gif")) return "image/gif";
  if (ends_with(lower, ".webp")) return "image/webp";
  if (ends_with(lower, ".svg")) return "image/svg+xml";
  // Anything else, ".jpg" and ".jpeg" included, is taken as JPEG.
  return "image/jpeg";
}

std::vector<std::string> slide_paragraphs(std::string_view xml) {
  std::vector<std::string> paragraphs;
  std::string runs;  // runs join with no separator, so one buffer serves
  bool in_text = false;
  xml::PullReader reader(xml, xml::Options{.trim_text = true});
  for (;;) {
    xml::Event e = reader.next();
    if (e.kind == xml::Kind::eof || e.kind == xml::Kind::error) break;
    if (e.kind == xml::Kind::start) {
      // Text gathered from a:t outside any paragraph is discarded here.
      if (e.name == "a:p") runs.clear();
      else if (e.name == "a:t") in_text = true;
    } else if (e.kind == xml::Kind::end) {
      if (e.name == "a:t") {
        in_text = false;
      } else if (e.name == "a:p") {
        std::string_view text = trim_unicode_white_space(runs);
        // Paragraphs that are only white space are dropped.
        if (!text.empty()) paragraphs.emplace_back(text);
        runs.clear();
      }
    } else if (e.kind == xml::Kind::text && in_text) {
      // A node with an unknown or broken reference is dropped whole.
      xml::append_resolved(runs, e.text);
    }
  }
  return paragraphs;
}

std::vector<std::string> picture_candidates(std::string_view rels_xml) {
  std::vector<std::string> out;
  xml::PullReader reader(rels_xml);
  for (;;) {
    xml::Event e = reader.next();
    if (e.kind == xml::Kind::eof || e.kind == xml::Kind::error) break;
    if ((e.kind != xml::Kind::start && e.kind != xml::Kind::empty) || e.name != "Relationship") continue;
    xml::AttributeReader attrs(e.attrs);
    xml::Attribute a;
    std::optional<std::string_view> type, target;
    while (attrs.next(a)) {
      if (a.name == "Type") type = a.value;
      else if (a.name == "Target") target = a.value;
    }
    // Targets are taken raw: no entity or percent decoding. The part was
    // checked as UTF-8 as a whole, so the text needs no repair here.
    if (!type || !ends_with(*type, "/image") || !target || target->empty()) continue;
    // Duplicate targets are kept, in document order.
    if (auto candidate = picture_candidate(*target)) out.push_back(std::move(*candidate));
  }
  return out;
}

}  // namespace pptx

Result<SlideDeck> read_pptx(const std::string& path, const PptxReadOptions& options) {
  // Both entry points share finish, so their error texts and decks match.
  return pptx::finish(ZipReader::open(path), path, options);
}

Result<SlideDeck> read_pptx_bytes(std::string_view bytes, const std::string& path, const PptxReadOptions& options) {
  // No file-system checks; `path` only feeds the deck's path and title.
  return pptx::finish(ZipReader::open_memory(bytes), path, options);
}

std::vector<std::string> ImageList::copies() const {
  std::vector<std::string> out;
  out.reserve(urls_.size());
  // Each URL string is copied in full, once per use.
  for (const auto& u : urls_) out.push_back(*u);
  return out;
}

json to_json(const Slide& slide) {
  // Through copies, every picture is copied into the tree once per slide that shows it.
  return json{{"index", slide.index}, {"paragraphs", slide.paragraphs}, {"images", slide.images.copies()}};
}

json to_json(const SlideDeck& deck) {
  json details = json::array();
  for (const auto& s : deck.slide_details) details.push_back(to_json(s));
  return json{
      {"path", deck.path}, {"title", deck.title}, {"slides", deck.slides}, {"slide_details", std::move(details)}};
}

CommandResult parse_pptx_file(const std::string& path) {
  // Default options: pictures on, capped at kMaxAnswerPictureUrlBytes.
  auto deck = read_pptx(path);
  if (!deck.ok()) return Error{deck.error()};
  std::string text;
  // Written straight into text, so shared pictures are not first copied into a json tree.
  append_json(text, *deck);
  return Answer::from_text(std::move(text));
}

}  // namespace lumora
