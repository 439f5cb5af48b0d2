/*
 * Turns the runner's -EncodedCommand argument back into script text and decides which of the
 * host's script forms that text is. decode_encoded_command checks the Base64 strictly, decodes it,
 * and converts the UTF-16LE units to UTF-8. recognise_script builds each template once with slot
 * markers in place of values, and match reads the values out with read_single_quoted. A text is
 * accepted only if fill, re-quoting those values with the host's own quoting, gives back exactly
 * the same text.
 */
#include "script_forms.h"

#include <openssl/evp.h>

#include "powershell.h"
#include "scripts.h"
#include "text/utf8.h"

namespace lumora::automation {

namespace {

// Sets `len` to the byte length of the quote at `i`: 1 for an apostrophe, 3 for the UTF-8 form of
// U+2018..U+201B.
bool is_quote_at(std::string_view s, size_t i, size_t& len) {
  if (i < s.size() && s[i] == '\'') {
    len = 1;
    return true;
  }
  // The bounds test needs all three bytes present before any of them is read.
  if (i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80' && static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
      static_cast<unsigned char>(s[i + 2]) <= 0x9B) {
    len = 3;
    return true;
  }
  return false;
}

// Slot markers put into the templates in place of values; quoting leaves
// them alone and no template contains them.
constexpr char kSlot[] = {'\x01', '\x02', '\x03'};

// Gives the slot index 0..2 for a marker byte and -1 for any other byte.
int slot_of(char c) {
  for (int i = 0; i < 3; ++i)
    if (kSlot[i] == c) return i;
  return -1;
}

// Matches `text` against a template whose values are slot markers. Values of
// repeated slots must agree.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view text) {
  // Each slot stays empty until the template first reaches its marker, so a slot that is used
  // twice can be compared against its first value.
  std::vector<std::optional<std::string>> slots(3);
  size_t p = 0, t = 0;
  while (p < pattern.size()) {
    const int slot = slot_of(pattern[p]);
    if (slot < 0) {
      if (t >= text.size() || text[t] != pattern[p]) return std::nullopt;
      ++p, ++t;
      continue;
    }
    // read_single_quoted stops on the closing quote without consuming it, so the template's own
    // quote character after the marker must match that quote next. A closing quote of another kind
    // then makes the match fail.
    std::string value = read_single_quoted(text, t);
    if (slots[slot] && *slots[slot] != value) return std::nullopt;
    slots[slot] = std::move(value);
    ++p;
  }
  // Text left over after the template, even a single trailing newline, rejects the form.
  if (t != text.size()) return std::nullopt;
  std::vector<std::string> values;
  // Values come out in slot order, and only for slots the template used; the open form, for
  // example, gives one value.
  for (auto& v : slots)
    if (v) values.push_back(std::move(*v));
  return values;
}

std::string slot(int i) { return std::string(1, kSlot[i]); }

// The template with each slot marker replaced by its quoted value.
std::string fill(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  for (char c : pattern) {
    const int i = slot_of(c);
    if (i < 0) out.push_back(c);
    else out += quote_for_powershell(values.at(static_cast<size_t>(i)));
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_encoded_command(std::string_view b64) {
  // Strict form only: the length must be a multiple of 4, and the loop below allows '=' only as
  // the last one or two characters. "Y=QA" fails because its '=' is at index 1.
  if (b64.size() % 4 != 0) return std::nullopt;
  for (size_t i = 0; i < b64.size(); ++i) {
    const char c = b64[i];
    const bool alpha =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // At index size-2 a '=' must be followed by another '='. "YQ=A" fails because its '=' is
    // followed by 'A'.
    const bool pad = c == '=' && i >= b64.size() - 2 && (i == b64.size() - 1 || b64[i + 1] == '=');
    if (!alpha && !pad) return std::nullopt;
  }
  // Three bytes per four characters, before padding; an empty input skips decoding and reaches the
  // even-length check with zero bytes.
  std::string bytes(b64.size() / 4 * 3, '\0');
  if (!b64.empty()) {
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return std::nullopt;
    size_t padding = 0;
    // EVP_DecodeBlock counts the padded bytes too, so they are removed here. "YQA=" decodes to 3
    // bytes, and 3 - 1 leaves 2.
    if (b64.ends_with("==")) padding = 2;
    else if (b64.ends_with("=")) padding = 1;
    bytes.resize(static_cast<size_t>(n) - padding);
  }
  // UTF-16 needs whole 2-byte units. "YQ==" gives 3 - 2 = 1 byte and is rejected.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    // A high surrogate is combined only when a following unit exists and is a low surrogate. For
    // D83D followed by DE00 the result is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < bytes.size()) {
      const char16_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Any unpaired surrogate, high or low, is written as the replacement character instead of an
    // invalid scalar.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementCharacter : char32_t(u));
  }
  return out;
}

std::string read_single_quoted(std::string_view text, size_t& pos) {
  std::string value;
  while (pos < text.size()) {
    size_t len = 0, next_len = 0;
    if (is_quote_at(text, pos, len)) {
      // Two adjacent quotes of any mix of kinds stand for one character, which is the first of the
      // two. In "it''s'" the pair becomes a single apostrophe, and the lone quote at index 5 ends
      // the value "it's".
      if (!is_quote_at(text, pos + len, next_len)) return value;  // the closing quote
      // Keeps the first quote's own bytes, so a curly quote stays curly in the value.
      value.append(text.substr(pos, len));
      pos += len + next_len;
      continue;
    }
    value.push_back(text[pos++]);
  }
  return value;
}

std::optional<Script> recognise_script(std::string_view text) {
  struct Form {
    ScriptKind kind;
    std::string pattern;
  };
  // Built once, on first call. The two-line download_and_open form comes before its own first
  // line, download_only, although the trailing-text check in match already keeps either one from
  // taking the other's text.
  static const std::vector<Form> forms = [] {
    const std::string two_line = download_and_open_script(slot(0), slot(1));
    return std::vector<Form>{
        {ScriptKind::detect, detect_script()},
        {ScriptKind::download, download_script(slot(0), slot(1))},
        {ScriptKind::export_slides, export_slides_script(slot(0), slot(1))},
        {ScriptKind::open, open_script(slot(0))},
        {ScriptKind::download_and_open, two_line},
        {ScriptKind::download_only, two_line.substr(0, two_line.find('\n'))},
    };
  }();
  for (const auto& form : forms) {
    auto values = match(form.pattern, text);
    // Only the host's own canonical quoting counts: a value quoted any other
    // way is not a script the host wrote.
    if (values && fill(form.pattern, *values) == text) return Script{form.kind, std::move(*values)};
  }
  return std::nullopt;
}

}  // namespace lumora::automation
