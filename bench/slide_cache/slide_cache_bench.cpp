// Cache hit of render_cloud_ppt_slides against its floor: reading the same
// PNG files and Base64-encoding them, in this one process.
//   slide_cache_bench PNG_DIR ROUNDS
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base64.h"
#include "slide_cache.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the upper middle element for an even count.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The least work that answers the same question: read each file, encode it.
size_t floor_once(const std::vector<fs::path>& files) {
  size_t total = 0;
  // The encoded strings are kept until the function returns, so their allocation is part of the
  // measured cost.
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    std::FILE* fp = std::fopen(f.c_str(), "rb");
    // Files that cannot be opened are skipped.
    if (!fp) continue;
    std::string bytes(fs::file_size(f), '\0');
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
    bytes.resize(n);
    // Each image becomes a PNG data URL, and total counts its characters.
    std::string text = "data:image/png;base64,";
    lumora::base64_encode_append(text, bytes);
    total += text.size();
    out.push_back(std::move(text));
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: slide_cache_bench PNG_DIR ROUNDS\n";
    return 2;
  }
  const fs::path pngs = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));

  // A cache folder that answers from disk: stamp + slides.
  const fs::path data = fs::temp_directory_path() / ("lumora-bench-" + std::to_string(::getpid()));
  // The cache folder for id 60 under the app data folder, with the PNG copies in slides/.
  const fs::path dir = data / "com.norvane.lumora" / "ppt_cache" / "60";
  fs::create_directories(dir / "slides");
  const std::string url = "https://drive.example/files/60/download";
  // The stamp holds the same address and file name the command is called with below, in the form
  // address|name.
  std::ofstream(dir / "cache_meta.txt") << url << "|deck.pptx";
  std::vector<fs::path> inputs;
  for (auto& e : fs::directory_iterator(pngs))
    if (e.path().extension() == ".png") inputs.push_back(e.path());
  for (const auto& p : inputs) fs::copy_file(p, dir / "slides" / p.filename(), fs::copy_options::overwrite_existing);
  // Takes the slide list through the cache code itself, so command and floor read the same files.
  const auto files = lumora::exported_slide_list(dir / "slides");
  size_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);

  // Warm the page cache and check the answer once.
  lumora::HostContext context;
  context.app_data_dir = data / "com.norvane.lumora";
  auto check = lumora::render_cloud_ppt_slides(context, url, 60, "deck.pptx", false);
  // The first answer must be in images mode with one image per slide. Otherwise the timings would
  // not be measuring a cache hit.
  if (!check.ok() || check->value()["mode"] != "images" || check->value()["images"].size() != files.size()) {
    std::cerr << "the cache did not answer: " << (check.ok() ? check->value().dump().substr(0, 200) : check.error())
              << "\n";
    return 1;
  }
  size_t sink = floor_once(files);

  std::vector<double> command_ms, floor_ms;
  // Command and floor alternate within each round, so drift on the machine affects both alike.
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto r = lumora::render_cloud_ppt_slides(context, url, 60, "deck.pptx", false);
    auto t1 = Clock::now();
    // Taking the JSON text's size happens outside the timed span t0..t1.
    sink += r->json_text()->size();
    auto t2 = Clock::now();
    sink += floor_once(files);
    auto t3 = Clock::now();
    command_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    floor_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  // The temporary data folder is removed before the results print.
  fs::remove_all(data);

  const double c = median(command_ms), f = median(floor_ms);
  std::printf("slide_cache: %zu slides, %.1f MiB of PNG, %d rounds (median)\n", files.size(), bytes / 1048576.0,
              rounds);
  std::printf("slide_cache: cache hit %.2f ms, floor (read + Base64) %.2f ms, ratio %.2fx (goal <= 1.30x)\n", c, f,
              c / f);
  // Exits with 1 only when sink is zero. Using sink keeps the timed work from being optimised
  // away.
  return sink == 0;
}
