/*
 * Holds the single table that maps each bridge command name to its argument specs, the executor it
 * runs on, and a lambda that reads the decoded arguments by name and calls the feature function.
 * find_command scans this table, and dispatch and invoke_now act on the spec it returns.
 * command_not_found builds the refusal text for a name the scan misses.
 */
#include "app/command_table.h"

#include "files.h"
#include "floating.h"
#include "office.h"
#include "pptx.h"
#include "slide_cache.h"

namespace lumora {

const std::vector<CommandSpec>& command_table() {
  // A function-local static, built once on the first call. find_command hands out pointers into
  // it, and dispatch keeps such a pointer inside queued jobs, which stays valid because the table
  // lives until program exit.
  static const std::vector<CommandSpec> table = {
      {"parse_pptx_file",
       {{"path", ArgType::text}},
       Runs::worker,
       [](const DecodedArgs& a, const HostContext&) { return parse_pptx_file(a.text("path")); }},
      {"open_ppt_with_system",
       {{"path", ArgType::text}},
       Runs::worker,
       [](const DecodedArgs& a, const HostContext& c) { return open_ppt_with_system(c, a.text("path")); }},
      {"download_and_open_ppt",
       {{"url", ArgType::text}, {"filename", ArgType::text}},
       Runs::worker,
       [](const DecodedArgs& a, const HostContext& c) {
         return download_and_open_ppt(c, a.text("url"), a.text("filename"));
       }},
      {"detect_active_ppt",
       {},
       Runs::worker,
       [](const DecodedArgs&, const HostContext& c) { return detect_active_ppt(c); }},
      {"render_cloud_ppt_slides",
       {{"url", ArgType::text},
        {"pptId", ArgType::integer},
        {"filename", ArgType::text},
        {"forceRefresh", ArgType::optional_boolean}},
       Runs::pool,
       [](const DecodedArgs& a, const HostContext& c) {
         // This is the only command sent to the pool. pptId is decoded as an integer, and
         // forceRefresh may be absent.
         return render_cloud_ppt_slides(c, a.text("url"), a.integer("pptId"), a.text("filename"),
                                        a.optional_boolean("forceRefresh"));
       }},
      {"download_file_to_downloads",
       {{"url", ArgType::text}, {"filename", ArgType::text}},
       Runs::worker,
       [](const DecodedArgs& a, const HostContext& c) {
         return download_file_to_downloads(c, a.text("url"), a.text("filename"));
       }},
      {"save_bytes_to_downloads",
       {{"filename", ArgType::text}, {"base64Data", ArgType::text}},
       Runs::worker,
       [](const DecodedArgs& a, const HostContext& c) {
         return save_bytes_to_downloads(c, a.text("filename"), a.text("base64Data"));
       }},
      {"save_local_recording",
       {{"filename", ArgType::text}, {"base64Data", ArgType::text}},
       Runs::worker,
       [](const DecodedArgs& a, const HostContext& c) {
         return save_local_recording(c, a.text("filename"), a.text("base64Data"));
       }},
      {"toggle_floating_mode",
       {{"showFloating", ArgType::boolean}},
       Runs::ui,
       [](const DecodedArgs& a, const HostContext& c) { return toggle_floating_mode(c, a.boolean("showFloating")); }},
      {"resize_floating_window",
       {{"width", ArgType::number}, {"height", ArgType::number}},
       Runs::ui,
       [](const DecodedArgs& a, const HostContext& c) {
         return resize_floating_window(c, a.number("width"), a.number("height"));
       }},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // Linear scan in table order, so if two entries shared a name the first would always win.
  for (const auto& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

// For the name foo this yields "Command foo not found".
std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace lumora
