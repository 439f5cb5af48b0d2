/*
 * Exercises the command table and the dispatcher through invoke_now. It checks the exact names and
 * order of the commands and the error text for unknown or differently cased names. It checks that
 * bad arguments are refused before a command body runs, with errors naming the key, the command
 * and the type or value found. It also shows what passes: fractional numbers where f64 is
 * expected, absent or null optionals, extra keys and a null argument value.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/dispatch.h"

using lumora::json;

namespace {

lumora::CommandResult call(const std::string& name, const json& args) {
  // Each call gets a fresh default context, so no state carries over between cases.
  lumora::HostContext context;
  return lumora::invoke_now(name, args, context);
}

TEST(CommandTable, HasTheTenCommands) {
  std::vector<std::string> names;
  for (const auto& spec : lumora::command_table()) names.push_back(spec.name);
  // Compared as an ordered vector, so a reordered, renamed, added or dropped command fails too.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "parse_pptx_file", "open_ppt_with_system", "download_and_open_ppt", "detect_active_ppt",
                       "render_cloud_ppt_slides", "download_file_to_downloads", "save_bytes_to_downloads",
                       "save_local_recording", "toggle_floating_mode", "resize_floating_window"}));
}

TEST(Dispatch, RefusesUnknownNamesAndOtherLetterCase) {
  // The empty name gets the same message form, which leaves a double space in the text.
  for (const char* name : {"no_such_command", "Parse_pptx_file", "TOGGLE_FLOATING_MODE", ""}) {
    auto r = call(name, json::object());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
}

struct Refusal {
  std::string command;
  json args;
  std::string error;
};

TEST(Dispatch, RefusesBadArgumentsBeforeTheBodyRuns) {
  // Null arguments are treated like an empty object: both report the missing required key. 2^63 is
  // one past the i64 maximum, so it is an invalid value rather than an invalid type.
  const std::vector<Refusal> cases = {
      {"toggle_floating_mode", json::object(),
       "invalid args `showFloating` for command `toggle_floating_mode`: command toggle_floating_mode missing "
       "required key showFloating"},
      {"toggle_floating_mode", nullptr,
       "invalid args `showFloating` for command `toggle_floating_mode`: command toggle_floating_mode missing "
       "required key showFloating"},
      {"toggle_floating_mode",
       {{"showFloating", "true"}},
       "invalid args `showFloating` for command `toggle_floating_mode`: invalid type: string \"true\", expected a "
       "boolean"},
      {"render_cloud_ppt_slides",
       {{"url", "u"}, {"pptId", 12.5}, {"filename", "f"}},
       "invalid args `pptId` for command `render_cloud_ppt_slides`: invalid type: floating point `12.5`, expected "
       "i64"},
      {"render_cloud_ppt_slides",
       {{"url", "u"}, {"pptId", 9223372036854775808ULL}, {"filename", "f"}},
       "invalid args `pptId` for command `render_cloud_ppt_slides`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"render_cloud_ppt_slides",
       {{"url", "u"}, {"pptId", 1}, {"filename", "f"}, {"forceRefresh", 1}},
       "invalid args `forceRefresh` for command `render_cloud_ppt_slides`: invalid type: integer `1`, expected a "
       "boolean"},
      // The first bad key in table order wins.
      {"render_cloud_ppt_slides",
       {{"pptId", "x"}},
       "invalid args `url` for command `render_cloud_ppt_slides`: command render_cloud_ppt_slides missing "
       "required key url"},
      {"resize_floating_window",
       {{"width", 490}, {"height", "64"}},
       "invalid args `height` for command `resize_floating_window`: invalid type: string \"64\", expected f64"},
      {"save_bytes_to_downloads",
       {{"filename", "a.txt"}, {"base64Data", nullptr}},
       "invalid args `base64Data` for command `save_bytes_to_downloads`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    // ASSERT ends the test at the first case that wrongly succeeds, before error() is read on a
    // success.
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Dispatch, AcceptsNumbersWithFractionsAndAbsentOptionalsAndNoArgumentObject) {
  // Headless: window commands find no windows and answer null.
  auto resize = call("resize_floating_window", {{"width", 490}, {"height", 64.5}});
  ASSERT_TRUE(resize.ok()) << resize.error();
  EXPECT_TRUE(resize->value().is_null());

  // An unknown key such as "unused" is ignored rather than refused.
  auto toggle = call("toggle_floating_mode", {{"showFloating", false}, {"unused", 1}});
  ASSERT_TRUE(toggle.ok()) << toggle.error();

  // A null argument value is accepted here and treated as no arguments.
  auto detect = call("detect_active_ppt", nullptr);
  ASSERT_TRUE(detect.ok()) << detect.error();
  EXPECT_TRUE(detect->value().is_object());

  // decode_args is called directly with the table's spec so the decoded values can be read back. A
  // negative pptId passes as i64, and a null forceRefresh reads as absent rather than as a type
  // error.
  auto decoded = lumora::decode_args("render_cloud_ppt_slides", lumora::find_command("render_cloud_ppt_slides")->args,
                                     {{"url", "u"}, {"pptId", -3}, {"filename", "f"}, {"forceRefresh", nullptr}});
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->integer("pptId"), -3);
  EXPECT_EQ(decoded->optional_boolean("forceRefresh"), std::nullopt);
}

}  // namespace
