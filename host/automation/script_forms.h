#pragma once
// How the automation stand-in reads what the host runner hands `powershell`:
// the encoded command and the script forms the host generates.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::automation {

// Base64 (standard alphabet, canonical padding) of UTF-16LE text, back to
// UTF-8. A lone surrogate becomes U+FFFD. nullopt when malformed.
std::optional<std::string> decode_encoded_command(std::string_view base64);

// Reads a PowerShell single-quoted string body starting at `pos`: a pair of
// single-quote characters (apostrophe or U+2018..U+201B) stands for the
// first of them, and a lone one ends the string. Returns the value and moves
// `pos` to the closing quote (or the end of the text if there is none).
std::string read_single_quoted(std::string_view text, size_t& pos);

enum class ScriptKind { download, export_slides, open, download_and_open, download_only, detect };

struct Script {
  ScriptKind kind;
  std::vector<std::string> values;  // in template order: url, path / ppt, slides dir / path
};

// Recognises one of the host's script forms by its fixed text, exactly as the
// host's template functions write it (with canonical quoting of each value).
std::optional<Script> recognise_script(std::string_view text);

}  // namespace lumora::automation
