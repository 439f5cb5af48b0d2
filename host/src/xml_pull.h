#pragma once
// A small pull tokenizer for the XML found in Office packages. It reports
// events one at a time over a borrowed buffer and stops at the first
// malformed construct, so a caller keeps everything it gathered before it.
// Names are compared as written (prefix included); entities in text are
// resolved only on request, attributes are parsed only on request.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lumora::xml {

enum class Kind {
  start,    // <name ...>
  end,      // </name>
  empty,    // <name .../>
  text,     // characters between markup, raw (entities unresolved)
  cdata,    // <![CDATA[...]]>, content in `text`
  comment,  // <!--...-->
  decl,     // <?xml ...?> and other processing instructions
  doctype,  // <!DOCTYPE ...>
  eof,      // end of input
  error,    // malformed input; no further events
};

struct Event {
  Kind kind = Kind::eof;
  std::string_view name;   // start, end, empty
  std::string_view attrs;  // start, empty: the raw attribute text after the name
  std::string_view text;   // text, cdata, comment
};

struct Options {
  // Trim space, tab, CR and LF from both ends of every text node and drop
  // text nodes that are only white space.
  bool trim_text = false;
};

class PullReader {
 public:
  explicit PullReader(std::string_view doc, Options options = {});
  // The next event; after eof or error it keeps returning that event.
  Event next();
  // Offset in the document where the next event starts.
  std::size_t offset() const { return pos_; }

 private:
  Event fail();
  Event start_tag();
  Event end_tag();
  Event bang();

  std::string_view doc_;
  Options options_;
  std::size_t pos_ = 0;
  bool done_ = false;
  bool failed_ = false;
  // Open elements, as offset and length into the document.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> open_;
};

// Appends `raw` with the five predefined entities and decimal/hex character
// references resolved. Returns false and leaves `out` unchanged when `raw`
// holds a bare "&", an unknown entity or a reference to an invalid code point.
bool append_resolved(std::string& out, std::string_view raw);

struct Attribute {
  std::string_view name;
  std::string_view value;  // raw, between the quotes
};

// Walks the raw attribute text of a tag. An attribute that cannot be parsed,
// or one whose name was already seen, is skipped; reading resumes at the next
// attribute where the syntax allows it.
class AttributeReader {
 public:
  explicit AttributeReader(std::string_view raw) : raw_(raw) {}
  bool next(Attribute& out);

 private:
  std::string_view raw_;
  std::size_t pos_ = 0;
  std::unordered_set<std::string_view> seen_;
};

// The value of the first well-formed attribute called `name`.
std::optional<std::string_view> find_attribute(std::string_view raw, std::string_view name);

}  // namespace lumora::xml
