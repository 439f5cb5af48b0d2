// pptx_bench DECK [RUNS]: medians of the reader and of its floor on one deck.
// The floor opens the archive and decompresses exactly the entries the reader
// reads (same ZIP wrapper and libraries), with no XML and no Base64.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "pptx.h"
#include "zip_reader.h"

using lumora::ZipReader;
namespace pptx = lumora::pptx;

namespace {

// One entry the reader reads, together with the size limit it reads it under.
struct Read {
  std::string name;
  std::size_t cap;
};

// The entries the reader reads, in its order (computed once, untimed).
std::vector<Read> reader_entries(const ZipReader& zip) {
  // Mirrors the reader: the presentation and its relationships first, then for each slide entry
  // its XML, its relationships and the pictures those relationships name.
  std::vector<Read> out;
  out.push_back({"ppt/presentation.xml", pptx::kMaxPartBytes});
  out.push_back({"ppt/_rels/presentation.xml.rels", pptx::kMaxPartBytes});
  std::set<std::string> pictures;
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
    std::string name(zip.name(i));
    // Keeps only names like ppt/slides/slide3.xml. Relationship parts under ppt/slides/_rels/ fail
    // the prefix test.
    if (name.rfind("ppt/slides/slide", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".xml") continue;
    out.push_back({name, pptx::kMaxPartBytes});
    // Drops the 11 characters of ppt/slides/, so ppt/slides/slide3.xml gives
    // ppt/slides/_rels/slide3.xml.rels.
    std::string rels = "ppt/slides/_rels/" + name.substr(11) + ".rels";
    out.push_back({rels, pptx::kMaxPartBytes});
    std::string xml;
    if (zip.read(rels, pptx::kMaxPartBytes, xml) != ZipReader::Status::ok) continue;
    auto candidates = pptx::picture_candidates(xml);
    // At most four pictures per slide, and a picture shared by several slides is listed only once.
    if (candidates.size() > 4) candidates.resize(4);
    for (auto& c : candidates)
      if (pictures.insert(c).second) out.push_back({c, pptx::kMaxPictureBytes});
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Takes the upper middle element for an even count: with 4 values, the third.
  return v[v.size() / 2];
}

double cpu_now_ms() {
  timespec ts{};
  // Process CPU time sums all threads, so work spread over several threads can show more CPU time
  // than wall time.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Times {
  std::vector<double> wall, cpu;
};

// Wall time, and CPU time, which stays meaningful on a machine shared with
// other work.
template <typename F>
void time_ms(Times& t, F&& f) {
  double c0 = cpu_now_ms();
  auto t0 = std::chrono::steady_clock::now();
  f();
  t.wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  t.cpu.push_back(cpu_now_ms() - c0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pptx_bench DECK [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  auto opened = ZipReader::open(path);
  if (!opened.reader) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), opened.error.c_str());
    return 1;
  }
  const auto entries = reader_entries(*opened.reader);

  std::size_t sink = 0, bytes = 0, images = 0, slides = 0, json_bytes = 0;
  (void)json_bytes;
  // The full read. It also records the slide and picture counts for the summary line.
  auto reader = [&] {
    auto r = lumora::read_pptx(path);
    if (!r.ok()) std::exit(1);
    slides = r->slide_details.size();
    images = 0;
    for (const auto& s : r->slide_details) images += s.images.size();
    sink += slides;
  };
  auto texts = [&] {
    auto r = lumora::read_pptx(path, lumora::PptxReadOptions{.pictures = false});
    sink += r->slides.size();
  };
  auto command = [&] {
    auto r = lumora::parse_pptx_file(path);
    json_bytes = r->json_text()->size();
  };
  // The floor reopens the archive on every run and decompresses the precomputed list into one
  // reused buffer.
  auto floor = [&] {
    auto z = ZipReader::open(path);
    std::string buf;
    bytes = 0;
    for (const auto& e : entries) {
      if (z.reader->read(e.name, e.cap, buf) == ZipReader::Status::ok) bytes += buf.size();
    }
    sink += bytes;
  };
  // One untimed call of each warms the caches and fills the counts before timing starts.
  reader();
  floor();
  command();
  texts();
  Times tr, tf, tc, tt;
  for (int i = 0; i < runs; ++i) {  // interleaved, so drift hits all alike
    time_ms(tr, reader);
    time_ms(tf, floor);
    time_ms(tc, command);
    time_ms(tt, texts);
  }
  std::printf("deck: %zu slides, %zu pictures taken, %zu entries read, %.1f MB decompressed\n", slides, images,
              entries.size(), static_cast<double>(bytes) / 1e6);
  std::printf("reader_ms %.2f %.2f\n", median(tr.wall), median(tr.cpu));
  std::printf("floor_ms %.2f %.2f\n", median(tf.wall), median(tf.cpu));
  std::printf("texts_ms %.2f %.2f\n", median(tt.wall), median(tt.cpu));
  std::printf("command_ms %.2f %.2f\n", median(tc.wall), median(tc.cpu));
  // The exit code depends on sink, which keeps the timed work from being optimised away.
  return sink == 0 ? 1 : 0;
}
