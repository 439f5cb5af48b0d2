// A real deck served over HTTP, downloaded and exported to PNG images by the
// automation stand-in (LibreOffice + pdftoppm), then answered from the cache
// by a separate lumora-invoke process that could not start PowerShell.
#ifdef LUMORA_AUTOMATION_DIR
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base64_decode.h"
#include "core/host_context.h"
#include "slide_cache.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;
using lumora::json;
using lumora::testing::ScopedEnv;
using lumora::testing::TempDir;

namespace {

// Reads the whole file as binary. A missing file gives an empty string, so the cache checks below
// fail rather than crash.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads a big-endian 32-bit value at offset `at`, and the caller checks the length first. In a
// PNG, the IHDR width and height sit at offsets 16 and 20.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// Returns the command's stdout. `status` is set only when popen succeeds, so otherwise it keeps
// the caller's -1. It holds the raw pclose wait status, which is 0 only for a normal exit with
// code 0.
std::string run_capture(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

// Serves one fixed deck at a single path on a loopback port picked by the system. Other paths get
// httplib's default not-found reply. It counts requests so the test can show that the cache
// prevented a second download.
class DeckServer {
 public:
  explicit DeckServer(std::string deck) : deck_(std::move(deck)) {
    server_.Get("/drive/deck.pptx", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(deck_, "application/vnd.openxmlformats-officedocument.presentationml.presentation");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor waits until the listener runs, so the first request cannot race the thread's
    // start.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~DeckServer() {
    // stop must come before join, or listen_after_bind never returns and join blocks.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int hits() const { return hits_; }

 private:
  std::string deck_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the handler bumps it on the server thread while the test reads it.
  std::atomic<int> hits_{0};
};

TEST(CoursewareEndToEnd, RealDeckRenderedThroughLibreOfficeThenAnsweredFromTheCache) {
  TempDir tmp;
  lumora::HostContext context;
  context.app_data_dir = tmp.path() / "data" / "com.norvane.lumora";
  context.processes = lumora::ProcessRunner(LUMORA_AUTOMATION_DIR);

  const fs::path fixture = fs::path(LUMORA_TEST_SUPPORT_DIR) / "../../automation/tests/fixtures/deck3.pptx";
  DeckServer server(read_file(fixture));
  const std::string url = server.url("/drive/deck.pptx");

  // A loaded machine can need more than the product's 25 s for LibreOffice's cold start.
  auto first = lumora::render_cloud_ppt_slides_with_limits(context, url, 901, "云盘/植物 课件.pptx", false, {45, 300});
  ASSERT_TRUE(first.ok()) << first.error();
  // The dump is cut to 300 characters so a failure message does not carry every base64 image.
  ASSERT_EQ(first->value()["mode"], "images") << first->value().dump().substr(0, 300);
  ASSERT_EQ(first->value()["images"].size(), 3u);
  for (const auto& image : first->value()["images"]) {
    const std::string text = image.get<std::string>();
    ASSERT_EQ(text.rfind("data:image/png;base64,", 0), 0u);
    // 22 is the length of the data URL prefix checked just above.
    auto png = lumora::base64_decode_strict(std::string_view(text).substr(22));
    ASSERT_TRUE(png.ok()) << png.error();
    ASSERT_GT(png->size(), 24u);
    // Bytes 1 to 3 of the PNG signature spell PNG. 1280 and 720 are the IHDR width and height.
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(be32(*png, 16), 1280u);
    EXPECT_EQ(be32(*png, 20), 720u);
  }
  const fs::path dir = tmp.path() / "data/com.norvane.lumora/ppt_cache/901";
  // The cache folder is named after pptId 901. Its meta file holds the URL and the filename
  // without its folder part, joined by a bar.
  EXPECT_EQ(read_file(dir / "cache_meta.txt"), url + "|植物 课件.pptx");
  EXPECT_EQ(read_file(dir / "植物 课件.pptx"), read_file(fixture));
  EXPECT_EQ(server.hits(), 1);

  // The second view: another process, whose start-up finds the same folder in
  // the environment and no PowerShell it could start.
  ScopedEnv env;
  env.set("HOME", (tmp.path() / "home").string());
  env.set("XDG_DATA_HOME", (tmp.path() / "data").string());
  // The child finds the data folder through XDG_DATA_HOME. An empty PATH leaves it no program to
  // start, so it can only answer from the cache.
  const fs::path empty = tmp.path() / "no-bin";
  fs::create_directories(empty);
  env.set("PATH", empty.string());
  const json args = {{"url", url}, {"pptId", 901}, {"filename", "云盘/植物 课件.pptx"}};
  // Single quotes keep the JSON a single shell word.
  const std::string quoted_args = "'" + args.dump() + "'";
  int status = -1;
  const std::string out =
      run_capture(std::string(LUMORA_INVOKE_PATH) + " render_cloud_ppt_slides " + quoted_args, status);
  ASSERT_EQ(status, 0) << out;
  const json second = json::parse(out);
  // An identical result with the hit count still at one shows nothing was fetched or exported
  // again.
  EXPECT_EQ(second, first->value());
  EXPECT_EQ(server.hits(), 1);

  // A download that fails keeps the earlier images.
  auto missing =
      lumora::render_cloud_ppt_slides(context, server.url("/drive/missing.pptx"), 901, "植物 课件.pptx", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("下载云盘PPT失败: ", 0), 0u) << missing.error();
  // The failed download must leave the meta file and all three exported slides as they were.
  EXPECT_EQ(read_file(dir / "cache_meta.txt"), url + "|植物 课件.pptx");
  EXPECT_EQ(lumora::exported_slide_list(dir / "slides").size(), 3u);
}

}  // namespace
#endif
