/*
 * Tokenizes XML on demand: PullReader::next scans from the current offset and returns one event
 * whose names and texts are views into the caller's document, so the document must outlive them. A
 * stack of open element names, kept as offsets, makes each end tag match its start tag. Any
 * mismatch or unclosed construct becomes a permanent error. Attribute text stays raw for
 * AttributeReader and find_attribute, and text keeps its entities for append_resolved.
 */
#include "xml_pull.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "text/utf8.h"
#include "text/white_space.h"

namespace lumora::xml {
namespace {

std::size_t find(std::string_view s, std::string_view what, std::size_t from) {
  auto p = s.find(what, from);
  return p;
}

bool starts_with_at(std::string_view s, std::size_t at, std::string_view what) {
  // Callers pass at <= s.size(); the size test runs first so compare never reads past the end.
  return s.size() - at >= what.size() && s.compare(at, what.size(), what) == 0;
}

// The code point of a character reference body ("#123" or "#x7B"), if valid.
std::optional<std::uint32_t> char_ref(std::string_view body) {
  // Only a lowercase x marks hex: "#X41" is read as decimal and rejected at 'X'.
  bool hex = body.size() >= 2 && body[1] == 'x';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + d;
    // Checking after each digit keeps value within 32 bits: at most 0x10FFFF * 16 + 15 before the
    // next check.
    if (value > 0x10FFFF) return std::nullopt;  // also stops overflow
  }
  // Zero and surrogates are rejected, so append_utf8 only receives scalar values.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

}  // namespace

bool append_resolved(std::string& out, std::string_view raw) {
  // Everything appended is rolled back to mark on failure, so the call is all or nothing. For
  // example, "a&lt;b" appends "a<b", while "AT&T" has no ';' and leaves out as it was.
  const std::size_t mark = out.size();
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const void* amp = std::memchr(raw.data() + pos, '&', raw.size() - pos);
    if (amp == nullptr) {
      out.append(raw.substr(pos));
      break;
    }
    std::size_t a = static_cast<std::size_t>(static_cast<const char*>(amp) - raw.data());
    out.append(raw.substr(pos, a - pos));
    // The body is whatever lies between '&' and the next ';', so "&foo bar;" is an unknown entity
    // and fails.
    std::size_t semi = raw.find(';', a + 1);
    if (semi == std::string_view::npos) {
      out.resize(mark);
      return false;
    }
    std::string_view body = raw.substr(a + 1, semi - a - 1);
    if (body == "lt") {
      out.push_back('<');
    } else if (body == "gt") {
      out.push_back('>');
    } else if (body == "amp") {
      out.push_back('&');
    } else if (body == "apos") {
      out.push_back('\'');
    } else if (body == "quot") {
      out.push_back('"');
    } else if (!body.empty() && body[0] == '#') {
      auto cp = char_ref(body);
      if (!cp) {
        out.resize(mark);
        return false;
      }
      append_utf8(out, *cp);
    } else {
      out.resize(mark);
      return false;
    }
    pos = semi + 1;
  }
  return true;
}

PullReader::PullReader(std::string_view doc, Options options) : doc_(doc), options_(options) {}

Event PullReader::fail() {
  done_ = true;
  failed_ = true;
  return Event{Kind::error, {}, {}, {}};
}

Event PullReader::next() {
  for (;;) {
    // Once done_ is set, every later call returns the same eof or error.
    if (done_) return Event{failed_ ? Kind::error : Kind::eof, {}, {}, {}};
    if (pos_ >= doc_.size()) {
      done_ = true;
      return Event{Kind::eof, {}, {}, {}};
    }
    if (doc_[pos_] != '<') {
      // Text runs to the next '<' or the end of input. With trim_text, a run that is only white
      // space is dropped and the loop reads the next construct.
      const void* lt = std::memchr(doc_.data() + pos_, '<', doc_.size() - pos_);
      std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - doc_.data()) : doc_.size();
      std::string_view text = doc_.substr(pos_, end - pos_);
      pos_ = end;
      if (options_.trim_text) {
        text = trim_xml_white_space(text);
        if (text.empty()) continue;
      }
      return Event{Kind::text, {}, {}, text};
    }
    if (starts_with_at(doc_, pos_, "</")) return end_tag();
    if (starts_with_at(doc_, pos_, "<!")) return bang();
    if (starts_with_at(doc_, pos_, "<?")) {
      // The content of a processing instruction is not reported; the event only marks that one was
      // skipped.
      std::size_t close = find(doc_, "?>", pos_ + 2);
      if (close == std::string_view::npos) return fail();
      pos_ = close + 2;
      return Event{Kind::decl, {}, {}, {}};
    }
    return start_tag();
  }
}

Event PullReader::bang() {
  if (starts_with_at(doc_, pos_, "<!--")) {
    std::size_t close = find(doc_, "-->", pos_ + 4);
    if (close == std::string_view::npos) return fail();
    // The text excludes the delimiters and ends at the first "-->"; the CDATA case below likewise
    // ends at the first "]]>".
    Event e{Kind::comment, {}, {}, doc_.substr(pos_ + 4, close - pos_ - 4)};
    pos_ = close + 3;
    return e;
  }
  if (starts_with_at(doc_, pos_, "<![CDATA[")) {
    std::size_t close = find(doc_, "]]>", pos_ + 9);
    if (close == std::string_view::npos) return fail();
    Event e{Kind::cdata, {}, {}, doc_.substr(pos_ + 9, close - pos_ - 9)};
    pos_ = close + 3;
    return e;
  }
  if (starts_with_at(doc_, pos_, "<!DOCTYPE")) {
    // Skip the internal subset too: '>' inside brackets or quotes does not end it.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = pos_ + 9; i < doc_.size(); ++i) {
      char c = doc_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        if (depth > 0) --depth;
      } else if (c == '>' && depth == 0) {
        pos_ = i + 1;
        return Event{Kind::doctype, {}, {}, {}};
      }
    }
    return fail();
  }
  // Any other "<!" construct is an error.
  return fail();
}

Event PullReader::end_tag() {
  const void* gt = std::memchr(doc_.data() + pos_, '>', doc_.size() - pos_);
  if (gt == nullptr) return fail();
  std::size_t close = static_cast<std::size_t>(static_cast<const char*>(gt) - doc_.data());
  std::string_view name = doc_.substr(pos_ + 2, close - pos_ - 2);
  while (!name.empty() && is_xml_white_space(name.back())) name.remove_suffix(1);
  if (name.empty() || open_.empty()) return fail();
  auto [off, len] = open_.back();
  // The end tag must name the innermost open element, so "<a><b></a>" fails at "</a>".
  if (doc_.substr(off, len) != name) return fail();
  open_.pop_back();
  pos_ = close + 1;
  return Event{Kind::end, name, {}, {}};
}

Event PullReader::start_tag() {
  // Find the closing '>', which may appear inside a quoted attribute value.
  std::size_t i = pos_ + 1;
  std::size_t close = std::string_view::npos;
  char quote = 0;
  while (i < doc_.size()) {
    char c = doc_[i];
    if (quote) {
      // Inside a quoted value, memchr jumps straight to the matching quote; if it never comes, no
      // '>' is found and the tag fails.
      const void* q = std::memchr(doc_.data() + i, quote, doc_.size() - i);
      if (q == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char*>(q) - doc_.data()) + 1;
      quote = 0;
      continue;
    }
    if (c == '>') {
      close = i;
      break;
    }
    if (c == '"' || c == '\'') quote = c;
    ++i;
  }
  if (close == std::string_view::npos) return fail();
  std::string_view body = doc_.substr(pos_ + 1, close - pos_ - 1);
  // A '/' right before '>' makes the tag empty: "<a />" gives name "a" and attrs " ".
  bool empty = !body.empty() && body.back() == '/';
  if (empty) body.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < body.size() && !is_xml_white_space(body[name_end])) ++name_end;
  std::string_view name = body.substr(0, name_end);
  // A tag with no name, or one starting with white space, like "<>" or "< a>", is an error.
  if (name.empty()) return fail();
  if (!empty) {
    // Only start tags are pushed; the offset points at the name, just past '<'.
    open_.emplace_back(static_cast<std::uint32_t>(pos_ + 1), static_cast<std::uint32_t>(name.size()));
  }
  pos_ = close + 1;
  return Event{empty ? Kind::empty : Kind::start, name, body.substr(name_end), {}};
}

bool AttributeReader::next(Attribute& out) {
  auto skip_space = [&] {
    while (pos_ < raw_.size() && is_xml_white_space(raw_[pos_])) ++pos_;
  };
  // Skips a value at pos_; false when a quote never closes.
  auto skip_value = [&]() -> bool {
    // At the end of the input there is nothing to skip, and that counts as success.
    if (pos_ >= raw_.size()) return true;
    char c = raw_[pos_];
    if (c == '"' || c == '\'') {
      std::size_t end = raw_.find(c, pos_ + 1);
      if (end == std::string_view::npos) {
        pos_ = raw_.size();
        return false;
      }
      pos_ = end + 1;
      return true;
    }
    while (pos_ < raw_.size() && !is_xml_white_space(raw_[pos_])) ++pos_;
    return true;
  };
  for (;;) {
    skip_space();
    if (pos_ >= raw_.size()) return false;
    std::size_t start = pos_;
    while (pos_ < raw_.size()) {
      char c = raw_[pos_];
      if (is_xml_white_space(c) || c == '=' || c == '"' || c == '\'') break;
      ++pos_;
    }
    std::string_view name = raw_.substr(start, pos_ - start);
    skip_space();
    // A stray value or '=' with no name before it is skipped.
    if (name.empty()) {
      // A value or '=' with no name before it.
      if (pos_ < raw_.size() && raw_[pos_] == '=') {
        ++pos_;
        skip_space();
      }
      if (!skip_value()) return false;
      continue;
    }
    // A name not followed by '=' is dropped; pos_ already sits on the next token.
    if (pos_ >= raw_.size() || raw_[pos_] != '=') continue;  // a name without a value
    ++pos_;
    skip_space();
    if (pos_ >= raw_.size()) return false;
    char q = raw_[pos_];
    if (q != '"' && q != '\'') {
      // Unquoted values are skipped and never returned.
      skip_value();  // unquoted value
      continue;
    }
    std::size_t end = raw_.find(q, pos_ + 1);
    if (end == std::string_view::npos) {
      pos_ = raw_.size();
      return false;
    }
    std::string_view value = raw_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    // The first occurrence of a name wins and later duplicates are skipped; seen_ holds views into
    // raw_.
    if (!seen_.insert(name).second) continue;
    out = Attribute{name, value};
    return true;
  }
}

std::optional<std::string_view> find_attribute(std::string_view raw, std::string_view name) {
  AttributeReader reader(raw);
  Attribute a;
  while (reader.next(a)) {
    // Names compare as written, prefix included.
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

}  // namespace lumora::xml
