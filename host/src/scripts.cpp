/*
 * Builds PowerShell script texts that download a file, open a file, export a presentation's slides
 * as PNG pictures through the two COM ProgIDs, or report the presentation open in a running
 * instance. Every caller-supplied value is inserted through quoted, which wraps the value in
 * single quotes after quote_for_powershell has doubled any quote characters inside it.
 */
#include "scripts.h"

#include "platform/dangerous_types.h"
#include "powershell.h"

namespace lumora {

namespace {

// The template's own single quotes around the doubled value.
// Built by appending: GCC 12's -Wrestrict misreads `"'" + std::string&&` at -O3.
std::string quoted(std::string_view value) {
  // Example: it's becomes 'it''s'.
  std::string inner = quote_for_powershell(value);
  std::string s;
  s.reserve(inner.size() + 2);
  s += '\'';
  s += inner;
  s += '\'';
  return s;
}

}  // namespace

std::string download_script(std::string_view url, std::string_view path) {
  // Progress output is silenced and TLS 1.2 is forced before the request.
  return "$ProgressPreference = 'SilentlyContinue'; "
         "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
         "Invoke-WebRequest -UseBasicParsing -Uri " +
         quoted(url) + " -OutFile " + quoted(path);
}

std::string export_slides_script(std::string_view ppt_path, std::string_view slides_dir) {
  std::string s = "\n";
  s += "$ErrorActionPreference = 'SilentlyContinue'\n";
  s += "$pptFile = " + quoted(ppt_path) + "\n";
  s += "$outDir = " + quoted(slides_dir) + "\n";
  // Tries each ProgID in order. The first whose presentation opens exports every slide as a
  // 1280x720 PNG into outDir and ends the loop.
  s += "foreach ($prog in @('PowerPoint.Application', 'KWPP.Application')) {\n";
  s += "    try {\n";
  s += "        $app = New-Object -ComObject $prog\n";
  s += "        if ($app) {\n";
  s += "            try { $app.DisplayAlerts = 0 } catch {}\n";
  // Open arguments: read-only, not untitled, no window.
  s += "            $pres = $app.Presentations.Open($pptFile, $true, $false, $false)\n";
  s += "            if ($pres) {\n";
  s += "                $pres.Export($outDir, 'PNG', 1280, 720)\n";
  s += "                $pres.Close()\n";
  s += "                $app.Quit()\n";
  s += "                [System.Runtime.Interopservices.Marshal]::ReleaseComObject($pres) | Out-Null\n";
  s += "                [System.Runtime.Interopservices.Marshal]::ReleaseComObject($app) | Out-Null\n";
  s += "                break\n";
  s += "            }\n";
  // Reached when Open returned nothing; that instance is quit and the next ProgID is tried.
  s += "            try { $app.Quit() } catch {}\n";
  s += "        }\n";
  s += "    } catch {}\n";
  s += "}\n";
  return s;
}

std::string open_script(std::string_view path) { return "Start-Process -FilePath " + quoted(path); }

std::string download_and_open_script(std::string_view url, std::string_view local_path) {
  std::string s = "Invoke-WebRequest -Uri ";
  s += quoted(url);
  s += " -OutFile ";
  s += quoted(local_path);
  // The open line is added only when is_dangerous_file_type is false for the path; otherwise the
  // script only downloads.
  if (!is_dangerous_file_type(local_path)) {
    s += '\n';
    s += open_script(local_path);
  }
  return s;
}

// Only attaches to running instances through GetActiveObject, never starts one, and prints the
// full path or an empty line.
std::string detect_script() {
  return "\n"
         "$ErrorActionPreference = 'SilentlyContinue'\n"
         "$path = ''\n"
         "foreach ($prog in @('PowerPoint.Application', 'KWPP.Application')) {\n"
         "    try {\n"
         "        $app = [Runtime.InteropServices.Marshal]::GetActiveObject($prog)\n"
         "        if ($app -and $app.ActivePresentation -and $app.ActivePresentation.FullName) {\n"
         "            $path = $app.ActivePresentation.FullName\n"
         "            break\n"
         "        }\n"
         "    } catch {}\n"
         "}\n"
         "Write-Output $path\n";
}

}  // namespace lumora
