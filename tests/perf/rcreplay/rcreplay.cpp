// The recorded-session replay: each .rcrec file (a scene in one chain) is loaded into
// memory and its Host records are decoded by the Guest's screen reader, driven the way the
// client handler drives it, and, in turn, by the real client handler over a session of its
// own that paints every block through its tile into a windowless window's screen bitmap
// (decode+paint), on one core: one warm-up pass, then timed passes (median). Both screens'
// hashes are checked against the recording at the scene's end, outside the timing. Beside it, in the same run and on the same payloads: bare TurboJPEG (the JPEG
// blocks through tjDecompress2 with the reader's flags: bottom-up, blue first), the bare
// codec (KxUnpack by method) and memcpy of the unpacked bytes; the ratios are printed.
//
//   pgr_rcreplay [--dir DIR] [--passes N] [--csv FILE]
//
// DIR defaults to the full recordings of the build (made by the pgr_rcrec_files target);
// the smoke test passes the short ones.

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "screen/agreement/handler_part.h"
#include "screen/rcrec.h"

using namespace pgr_testhost::screen;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// The source tree's commit as the program runs (a configure-time value would go stale).
std::string Commit() {
  std::string out;
  if (FILE* pipe = popen("git -C " RCREPLAY_SOURCE_DIR " rev-parse --short HEAD 2>/dev/null", "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe)) out = line;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "unknown" : out;
}

EncoderSettings SettingsOf(const RcrecHeader& h) {
  EncoderSettings s;
  s.width = h.width;
  s.height = h.height;
  s.colourBits = h.colourBits;
  s.blockWidth = h.blockWidth;
  s.blockHeight = h.blockHeight;
  s.compressLevel = h.compressLevel;
  s.jpegLevel = h.jpegLevel;
  s.enhanced = (h.hostFeatures[1] & (1u << 13)) != 0;
  s.enhanced2Agreed = (h.hostFeatures[2] & (1u << 25)) && (h.hostFeatures[3] & 1u) &&
                      (h.guestFeatures[1] & (1u << 30)) && (h.guestFeatures[2] & (1u << 12));
  s.cacheMode = h.cacheMode;
  s.cacheSize = h.cacheSize;
  s.cacheStrict = h.cacheStrict != 0;
  return s;
}

// A payload the bare rates decode: its method and bytes.
struct Payload {
  std::uint32_t method;
  const std::uint8_t* data;
  std::uint16_t length;
};

// The payloads of the rectangle commands of one record, by the decoder's method. Walks
// only the screen commands this replay's recordings hold.
// The reader decodes JPEG again for every reference to a cached JPEG entry (cache mode 4):
// to give bare TurboJPEG the same work, the walk feeds each command to a reader of its own,
// follows the cache with the test Host's mirror (re-packing difference blocks as the Guest
// does) and lists the referenced JPEG entries too.
struct CacheFollower {
  explicit CacheFollower(const EncoderSettings& s, const EffectiveSettings& e, const BlockGeometry& g)
      : handler(s), g(g),
        mirror(CacheSetup{e.cacheMode, s.cacheSize, s.cacheStrict,
                          static_cast<std::uint16_t>(g.blocks()), static_cast<std::uint16_t>(g.blockBytes)}) {
    block.assign(KxPackBufferSize(0xFFFF) / 8 + 1, 0);
    context = KxPackInit(block.data(), 0xFFFF, nullptr, nullptr, nullptr);
  }
  ~CacheFollower() { KxPackClose(context); }
  HandlerPart handler;
  BlockGeometry g;
  BlockCacheMirror mirror;
  std::vector<std::uint64_t> block;
  KxPackContext* context = nullptr;
  std::vector<Bytes> kept;  // referenced entries, alive for the bare passes
};

void CollectPayloads(const EncoderSettings& s, const EffectiveSettings& e, const Bytes& record,
                     std::vector<Payload>* out, std::map<std::string, std::uint64_t>* bytesByKind,
                     CacheFollower* follow) {
  auto plain = [&](std::uint8_t cm) -> std::uint32_t {
    switch (cm) { case 1: return 1; case 2: return 12; case 3: return 13; case 8: return 30; default: return 31; }
  };
  auto family = [&](std::uint8_t cm) -> std::uint32_t {
    switch (cm) { case 1: return 10; case 2: return 12; case 3: return 13; default: return 30; }
  };
  std::size_t at = 0;
  while (at < record.size() && record[at] != 0) {
    const std::uint8_t* p = record.data() + at;
    std::size_t used = 0;
    switch (p[0]) {
      case 19: used = 1; break;
      case 20: case 25: used = 2; break;
      case 21: used = 19; break;
      case 22: used = 3u + (p[1] | p[2] << 8); break;
      case 33: used = 4; (*bytesByKind)["33"] += used; break;
      case 90: {
        used = 6;
        (*bytesByKind)["90"] += used;
        if (follow->mirror.mode() == 4) {
          Bytes entry;
          std::uint8_t kind = 0;
          if (follow->mirror.LookUp(static_cast<std::uint16_t>(p[1] | p[2] << 8), 0, &entry, &kind) &&
              e.compressMode == 31 && !(kind & 0x20)) {
            follow->kept.push_back(std::move(entry));
          }
        }
        break;
      }
      case 23: {
        const std::uint16_t l = static_cast<std::uint16_t>(p[3] | p[4] << 8);
        used = 5u + l;
        const std::uint32_t m = s.enhanced ? plain(e.compressMode) : (e.compressMode == 3 ? 7 : 2);
        if (s.enhanced || e.compressMode != 1) out->push_back({m, p + 5, l});
        (*bytesByKind)[m == 31 ? "23 jpeg" : "23"] += used;
        break;
      }
      case 100: {
        const std::uint8_t f = p[1];
        const std::uint16_t l = static_cast<std::uint16_t>(p[2] | p[3] << 8);
        const std::size_t head = 6u + ((f & 0x40) ? 2 : 0) + ((f & 0x10) ? 4 : 0);
        used = head + l;
        const std::uint32_t m = (f & 0x20) ? family(e.compressMode) : plain(e.compressMode);
        if (l) out->push_back({m, p + head, l});
        (*bytesByKind)[(f & 0xC0) ? "100 delta" : (m == 31 ? "100 jpeg" : "100")] += used;
        if (f & 0x40) {
          Bytes unused;
          follow->mirror.LookUp(static_cast<std::uint16_t>(p[6] | p[7] << 8), 0, &unused);
        }
        if (l && !(f & 0xC0)) follow->mirror.Add(f & 0x33, Bytes(p + head, p + head + l));
        if (f & 0xC0) {
          // The Guest re-packs the shown block: row delta, the family's method, kind 0x20.
          std::string why;
          follow->handler.Feed(p, used, &why);
          Bytes coded = follow->handler.screen()[static_cast<std::size_t>(p[5] * follow->g.columns + p[4])];
          for (std::size_t i = coded.size(); i-- > static_cast<std::size_t>(follow->g.rowBytes);) {
            coded[i] ^= coded[i - static_cast<std::size_t>(follow->g.rowBytes)];
          }
          Bytes packed(static_cast<std::size_t>(std::max(follow->g.blockBytes, 5100) + 404));
          std::uint16_t n = 0;
          if (KxPack(follow->context, nullptr, family(e.compressMode), packed.data(), &n,
                     static_cast<std::uint16_t>(packed.size()), coded.data(),
                     static_cast<std::uint16_t>(coded.size())) && n) {
            packed.resize(n);
            follow->mirror.Add(0x20, packed);
          }
          at += used;
          continue;
        }
        break;
      }
      default:
        std::fprintf(stderr, "unexpected command %u in a recording\n", p[0]);
        return;
    }
    std::string why;
    follow->handler.Feed(p, used, &why);
    at += used;
  }
}

// The client handler as the Host's init info leaves it. The recording keeps the Host's
// four feature words in the order the reader takes them; the handler keeps the fourth in
// its first extended list and the second and third in the lists after it.
class ReplayHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void TakeHostFeatures(const RcrecHeader& h) {
    featureList_ = h.hostFeatures[0];
    featureListEx2_ = h.hostFeatures[1];
    featureListEx3_ = h.hostFeatures[2];
    featureListEx_ = h.hostFeatures[3];
  }
};

// A cleared remote-control session with its handler and a window without a view: what a
// session shows when nobody looks, every block painted into the screen bitmap.
struct PaintingSession {
  explicit PaintingSession(const RcrecHeader& h) : handler(&session) {
    session.SetHandler(&handler);
    session.SetStatusTo(9);
    session.SetWindow(new KxWindow());
    session.SetGuestFlags(h.guestFeatures[0], h.guestFeatures[1], h.guestFeatures[2]);
    session.SetBandwidthOffer(h.cacheSize, h.cacheStrict != 0, h.cacheMode);
    handler.TakeHostFeatures(h);
    handler.SetJpegLevel(h.jpegLevel);
  }
  ~PaintingSession() { session.SetHandler(nullptr); }
  PaintingSession(const PaintingSession&) = delete;
  PaintingSession& operator=(const PaintingSession&) = delete;

  // The screen bitmap read back block by block, in the reader's layout.
  std::vector<Bytes> Screen(const BlockGeometry& g) {
    std::vector<Bytes> blocks(static_cast<std::size_t>(g.blocks()), Bytes(static_cast<std::size_t>(g.blockBytes)));
    KxWindow* window = session.GetWindow();
    for (int row = 0; row < g.rows; ++row) {
      for (int column = 0; column < g.columns; ++column) {
        Bytes& b = blocks[static_cast<std::size_t>(row * g.columns + column)];
        if (window == nullptr || !window->ReadBlock(b.data(), b.size(), column * g.blockWidth, row * g.blockHeight))
          std::fill(b.begin(), b.end(), 0x5A);
      }
    }
    return blocks;
  }

  KxSessionSingleClientRc session;
  ReplayHandler handler;
};

// A screen command's length and the kind it is counted under; 0 for anything else.
std::size_t CommandLength(const std::uint8_t* p, std::uint8_t compressMode, std::string* kind) {
  switch (p[0]) {
    case 19: *kind = "setup"; return 1;
    case 20: case 25: *kind = "setup"; return 2;
    case 21: *kind = "setup"; return 19;
    case 22: *kind = "setup"; return 3u + (p[1] | p[2] << 8);
    case 33: *kind = "33"; return 4;
    case 90: *kind = "90"; return 6;
    case 23: *kind = compressMode == 31 ? "23 jpeg" : "23"; return 5u + (p[3] | p[4] << 8);
    case 65: *kind = "65"; return 5u + (p[3] | p[4] << 8);
    case 100: {
      const std::uint8_t f = p[1];
      *kind = (f & 0xC0) ? "100 delta" : ((f & 0x20) || compressMode != 31) ? "100" : "100 jpeg";
      return 6u + (p[2] | p[3] << 8) + ((f & 0x40) ? 2 : 0) + ((f & 0x10) ? 4 : 0);
    }
    default: return 0;
  }
}

struct Row {
  std::string name;
  std::uint32_t frames = 0;
  std::size_t records = 0;
  std::uint64_t bytes = 0;
  double changedMpixels = 0;
  double decodeSeconds = 0;
  double paintSeconds = 0;
  double jpegSeconds = 0;
  std::size_t jpegBlocks = 0;
  bool hashOk = false;
  bool paintHashOk = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = RCREPLAY_FILES;
  int passes = 3;
  std::string csv;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--passes")) passes = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--csv")) csv = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--passes N] [--csv FILE]\n", argv[0]);
      return 2;
    }
  }
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".rcrec") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no .rcrec files in %s (build the pgr_rcrec_files target)\n", dir.c_str());
    return 2;
  }

  std::printf("rcreplay: %s, %u cores, gcc %s, %s build, libjpeg-turbo %s, commit %s\n",
              CpuName().c_str(), std::thread::hardware_concurrency(), __VERSION__,
              RCREPLAY_BUILD_TYPE, RCREPLAY_TURBOJPEG_VERSION, Commit().c_str());
  std::printf("one core; %d timed pass(es) after a warm-up, median; hashes checked outside the timing\n\n",
              passes);

  std::FILE* csvFile = csv.empty() ? nullptr : std::fopen(csv.c_str(), "a");
  if (csvFile) {
    std::fprintf(csvFile, "# commit %s, %s, %s build\n", Commit().c_str(), CpuName().c_str(),
                 RCREPLAY_BUILD_TYPE);
    std::fprintf(csvFile, "file,frames,records,bytes,changed_mpixels,decode_fps,jpeg_blocks,bare_jpeg_fps_ceiling,ratio,paint_fps,paint_ratio\n");
  }
  int failures = 0;
  tjhandle tj = tjInitDecompress();
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Rcrec file;
    std::string why;
    if (!ReadRcrec(bytes, &file, &why)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
      ++failures;
      continue;
    }
    const EncoderSettings s = SettingsOf(file.header);
    const EffectiveSettings e = Effective(s);
    const BlockGeometry g = BlockGeometry::Of(s.width, s.height, e.bitsPerPixel, s.blockWidth, s.blockHeight);
    Row row;
    row.name = path.stem().string();
    std::vector<const Bytes*> records;
    std::vector<Bytes> terminated;  // the records as the handler takes them, each closed by a zero
    std::vector<Payload> payloads;
    std::map<std::string, std::uint64_t> bytesByKind;
    RcrecFrameEnd last;
    auto follow = std::make_unique<CacheFollower>(s, e, g);
    for (const RcrecEntry& entry : file.entries) {
      if (entry.kind == RcrecKind::kHostRecord) {
        records.push_back(&entry.payload);
        terminated.push_back(entry.payload);
        if (terminated.back().empty() || terminated.back().back() != 0) terminated.back().push_back(0);
        row.bytes += entry.payload.size();
        CollectPayloads(s, e, entry.payload, &payloads, &bytesByKind, follow.get());
      } else if (entry.kind == RcrecKind::kFrameEnd) {
        ReadFrameEnd(entry, &last, &why);
        ++row.frames;
        row.changedMpixels += last.changed * double(g.blockWidth) * g.blockHeight / 1e6;
      }
    }
    row.records = records.size();

    // The JPEG blocks the reader decodes: the payloads and the cached entries referenced.
    Bytes out(static_cast<std::size_t>(g.blockBytes));
    std::vector<const Payload*> jpegs;
    for (const Payload& p : payloads) if (p.method == 31) jpegs.push_back(&p);
    std::vector<Payload> referenced;
    for (const Bytes& entry : follow->kept) {
      referenced.push_back({31, entry.data(), static_cast<std::uint16_t>(entry.size())});
    }
    for (const Payload& p : referenced) jpegs.push_back(&p);
    row.jpegBlocks = jpegs.size();

    // The Guest's reader and bare TurboJPEG (the reader's flags) take turns, a warm-up and
    // then the timed passes, so that a busy machine slows both alike; the ratio is the
    // median of the passes' ratios.
    std::vector<double> times;
    std::vector<double> bare;
    std::vector<double> ratios;
    std::vector<double> paintTimes;
    std::vector<double> paintRatios;
    bool ok = true;
    std::vector<Bytes> shown;
    std::vector<Bytes> painted;
    for (int pass = 0; pass <= passes && ok; ++pass) {
      if (!jpegs.empty()) {
        const auto b0 = Clock::now();
        for (const Payload* p : jpegs) {
          tjDecompress2(tj, p->data, p->length, out.data(), g.blockWidth, g.rowBytes, g.blockHeight,
                        g.bpp == 24 ? TJPF_BGR : TJPF_BGRX, TJFLAG_BOTTOMUP);
        }
        if (pass > 0) bare.push_back(Seconds(Clock::now() - b0));
      }
      HandlerPart handler(s);
      const auto t0 = Clock::now();
      for (const Bytes* r : records) {
        if (!handler.Feed(*r, &why)) {
          std::fprintf(stderr, "%s: %s\n", row.name.c_str(), why.c_str());
          ok = false;
          break;
        }
      }
      const auto t1 = Clock::now();
      if (pass > 0) {
        times.push_back(Seconds(t1 - t0));
        if (!jpegs.empty()) ratios.push_back(bare.back() / times.back());
      }
      shown = handler.screen();

      // The real handler into the window: decode+paint.
      auto painting = std::make_unique<PaintingSession>(file.header);
      const auto p0 = Clock::now();
      for (const Bytes& r : terminated) {
        const DWORD rc = painting->handler.ParseRecord(&painting->session, r.data(), static_cast<DWORD>(r.size()));
        if (rc != 0) {
          std::fprintf(stderr, "%s: the handler refused record %zu of %zu (%u), size %zu:", row.name.c_str(),
                       static_cast<std::size_t>(&r - terminated.data()), terminated.size(), static_cast<unsigned>(rc), r.size());
          for (std::size_t i = 0; i < std::min<std::size_t>(r.size(), 12); ++i) std::fprintf(stderr, " %02X", r[i]);
          std::fprintf(stderr, "\n");
          ok = false;
          break;
        }
      }
      const auto p1 = Clock::now();
      if (pass > 0) {
        paintTimes.push_back(Seconds(p1 - p0));
        if (!jpegs.empty()) paintRatios.push_back(bare.back() / paintTimes.back());
      }
      if (pass == passes) painted = painting->Screen(g);
    }
    row.jpegSeconds = Median(bare);
    if (!ok) {
      ++failures;
      continue;
    }
    row.decodeSeconds = Median(times);
    row.paintSeconds = Median(paintTimes);
    Framebuffer format(s.width, s.height, s.colourBits);
    row.hashOk = !last.hashed || Sha256(RgbBytesOfBlocks(format, g, shown)) == last.sha256;
    row.paintHashOk = !last.hashed || Sha256(RgbBytesOfBlocks(format, g, painted)) == last.sha256;
    if (!row.hashOk || !row.paintHashOk) ++failures;
    // Where the painted screen and the reader's part, block by block (what a mismatch is).
    std::size_t blocksApart = 0;
    int firstApart = -1;
    {
      const Bytes a = RgbBytesOfBlocks(format, g, shown);
      const Bytes b = RgbBytesOfBlocks(format, g, painted);
      for (int block = 0; block < g.blocks() && a.size() == b.size(); ++block) {
        const int column = block % g.columns, top = (block / g.columns) * g.blockHeight;
        bool apart = false;
        for (int y = top; y < std::min(top + g.blockHeight, g.height) && !apart; ++y) {
          const std::size_t at = (static_cast<std::size_t>(y) * g.width + column * g.blockWidth) * 4;
          const std::size_t n = static_cast<std::size_t>(std::min(g.blockWidth, g.width - column * g.blockWidth)) * 4;
          apart = std::memcmp(a.data() + at, b.data() + at, n) != 0;
        }
        if (apart && firstApart < 0) firstApart = block;
        blocksApart += apart ? 1 : 0;
      }
    }

    // Where the reader's time goes: one more pass, each command timed on its own.
    std::map<std::string, double> timeByKind;
    double timedTotal = 0;
    {
      HandlerPart handler(s);
      for (const Bytes* r : records) {
        std::size_t at = 0;
        while (at < r->size() && (*r)[at] != 0) {
          std::string kind;
          const std::size_t used = CommandLength(r->data() + at, e.compressMode, &kind);
          if (used == 0 || at + used > r->size()) break;
          const auto t0 = Clock::now();
          handler.Feed(r->data() + at, used, &why);
          const double t = Seconds(Clock::now() - t0);
          timeByKind[kind] += t;
          timedTotal += t;
          at += used;
        }
      }
    }

    // Bare codec by method, and memcpy of what it gives.
    std::map<std::uint32_t, std::pair<double, std::uint64_t>> codec;
    double copySeconds = 0;
    std::uint64_t copied = 0;
    {
      std::vector<std::uint64_t> block(KxPackBufferSize(0xFFFF) / 8 + 1);
      KxPackContext* context = KxPackInit(block.data(), 0xFFFF, nullptr, nullptr, nullptr);
      KxCompressState state{};
      Bytes unpacked(0xFFFF);
      std::map<std::uint32_t, std::vector<double>> perMethod;
      std::map<std::uint32_t, std::uint64_t> outBytes;
      std::vector<double> copies;
      for (int pass = 0; pass <= passes; ++pass) {
        std::map<std::uint32_t, double> sums;
        std::uint64_t passCopied = 0;
        KxCompressInitState(&state);
        for (const Payload& p : payloads) {
          if (p.method == 31) continue;
          std::uint16_t length = 0;
          const auto t0 = Clock::now();
          KxUnpack(context, &state, p.method, unpacked.data(), &length, 0xFFFF, p.data, p.length);
          sums[p.method] += Seconds(Clock::now() - t0);
          if (pass == 1) outBytes[p.method] += length;
          passCopied += length;
        }
        Bytes target(0xFFFF);
        const auto c0 = Clock::now();
        std::uint64_t left = passCopied;
        while (left) {
          const std::size_t n = std::min<std::uint64_t>(left, g.blockBytes);
          std::memcpy(target.data(), unpacked.data(), n);
          left -= n;
        }
        if (pass > 0) {
          copies.push_back(Seconds(Clock::now() - c0));
          for (auto& [m, t] : sums) perMethod[m].push_back(t);
        }
        copied = passCopied;
      }
      KxPackClose(context);
      for (auto& [m, v] : perMethod) codec[m] = {Median(v), outBytes[m]};
      copySeconds = Median(copies);
    }

    const double fps = row.frames / row.decodeSeconds;
    const double paintFps = row.frames / row.paintSeconds;
    std::printf("%-22s %4u frames %6zu records %10llu bytes %8.2f changed Mpixels  hash %s, painted %s\n",
                row.name.c_str(), row.frames, row.records, static_cast<unsigned long long>(row.bytes),
                row.changedMpixels, row.hashOk ? "ok" : "DIFFERS", row.paintHashOk ? "ok" : "DIFFERS");
    if (blocksApart != 0) {
      std::printf("  the painted screen differs from the reader's in %zu of %d blocks, the first at column %d, row %d\n",
                  blocksApart, g.blocks(), firstApart % g.columns, firstApart / g.columns);
    }
    std::printf("  reader          %9.1f fps  %8.1f Mpixel/s  %9.0f records/s\n", fps,
                row.changedMpixels / row.decodeSeconds, row.records / row.decodeSeconds);
    std::printf("  decode+paint    %9.1f fps  %8.1f Mpixel/s  %9.0f records/s  (%.3f of the reader alone)\n",
                paintFps, row.changedMpixels / row.paintSeconds, row.records / row.paintSeconds,
                row.decodeSeconds / row.paintSeconds);
    std::printf("  bytes by kind  ");
    for (const auto& [kind, n] : bytesByKind) {
      std::printf(" %s %.1f%%", kind.c_str(), 100.0 * double(n) / double(std::max<std::uint64_t>(row.bytes, 1)));
    }
    std::printf("\n  time by kind   ");
    for (const auto& [kind, t] : timeByKind) {
      std::printf(" %s %.1f%%", kind.c_str(), 100.0 * t / std::max(timedTotal, 1e-12));
    }
    std::printf("\n");
    double ceiling = 0;
    const double ratio = Median(ratios);
    const double paintRatio = Median(paintRatios);
    if (row.jpegBlocks) {
      ceiling = row.frames / row.jpegSeconds;
      std::printf("  libjpeg-turbo bare: %zu blocks (%zu of them cached entries referenced), %9.0f blocks/s, %8.1f Mpixel/s, ceiling %.1f fps;"
                  " reader at %.1f%% of it (median ratio of the passes %.3f)\n",
                  row.jpegBlocks, referenced.size(), row.jpegBlocks / row.jpegSeconds,
                  row.jpegBlocks * double(g.blockWidth) * g.blockHeight / 1e6 / row.jpegSeconds, ceiling,
                  100.0 * ratio, ratio);
      std::printf("  decode+paint at %.1f%% of the libjpeg-turbo ceiling (median ratio of the passes %.3f)\n",
                  100.0 * paintRatio, paintRatio);
    }
    for (const auto& [m, tb] : codec) {
      std::printf("  KxUnpack method %2u bare: %8.1f MB/s out", m, tb.second / 1e6 / tb.first);
      if (copySeconds > 0) {
        std::printf("  (memcpy of all unpacked bytes %8.1f MB/s)", copied / 1e6 / copySeconds);
      }
      std::printf("\n");
    }
    if (csvFile) {
      std::fprintf(csvFile, "%s,%u,%zu,%llu,%.3f,%.2f,%zu,%.2f,%.4f,%.2f,%.4f\n", row.name.c_str(), row.frames,
                   row.records, static_cast<unsigned long long>(row.bytes), row.changedMpixels, fps,
                   row.jpegBlocks, ceiling, ratio, paintFps, paintRatio);
    }
  }
  tjDestroy(tj);
  if (csvFile) std::fclose(csvFile);
  return failures ? 1 : 0;
}
