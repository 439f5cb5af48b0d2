// `powershell` for Linux: runs the host's scripts without PowerShell or COM.
// Accepts the runner's command line
//   powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand <base64>
// and carries out the script forms the host writes; anything else ends with
// exit code 1 and a message.
#include <curl/curl.h>

#include <iostream>
#include <string>
#include <string_view>

#include "actions.h"
#include "script_forms.h"

namespace {

// The first line of text worth showing, shortened.
std::string first_line(std::string_view script) {
  while (!script.empty() && (script.front() == '\n' || script.front() == '\r')) script.remove_prefix(1);
  auto end = script.find('\n');
  std::string line(script.substr(0, end));
  if (line.size() > 160) line = line.substr(0, 160) + "…";
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string encoded;
  bool have_encoded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-NoProfile" || a == "-NonInteractive") continue;
    if (a == "-ExecutionPolicy" && i + 1 < argc) {
      ++i;
      continue;
    }
    if (a == "-EncodedCommand" && i + 1 < argc && !have_encoded) {
      encoded = argv[++i];
      have_encoded = true;
      continue;
    }
    std::cerr << "powershell (自动化替身): 不支持的参数: " << a << std::endl;
    return 1;
  }
  if (!have_encoded) {
    std::cerr << "powershell (自动化替身): 缺少 -EncodedCommand" << std::endl;
    return 1;
  }
  const auto script = lumora::automation::decode_encoded_command(encoded);
  if (!script) {
    std::cerr << "powershell (自动化替身): -EncodedCommand 不是有效的 Base64 UTF-16LE 文本" << std::endl;
    return 1;
  }
  const auto form = lumora::automation::recognise_script(*script);
  if (!form) {
    std::cerr << "powershell (自动化替身): 无法识别的脚本: " << first_line(*script) << std::endl;
    return 1;
  }
  using lumora::automation::ScriptKind;
  const auto& v = form->values;
  switch (form->kind) {
    case ScriptKind::download:
    case ScriptKind::download_only: {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      return lumora::automation::download(v[0], v[1]);
    }
    case ScriptKind::download_and_open: {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      const int rc = lumora::automation::download(v[0], v[1]);
      return rc != 0 ? rc : lumora::automation::open_file(v[1]);
    }
    case ScriptKind::open: return lumora::automation::open_file(v[0]);
    case ScriptKind::export_slides: return lumora::automation::export_slides(v[0], v[1]);
    case ScriptKind::detect: return lumora::automation::detect();
  }
  return 1;
}
