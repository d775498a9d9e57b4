#include "devices/devdump.h"

#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

constexpr uint32_t kDumpStripe = 4096;
constexpr size_t kFolderMax = 254;
constexpr size_t kZeroBlock = 65536;

void initset(raidparams& r, uint32_t bps) {
  raid_initparams(r);
  r.raidtype = kRaidJbod;
  r.lbasize = 0;
  r.stripe = kDumpStripe;
  r.raidbps = bps;
  r.delay = 1;
}

uint32_t sourcebps(const createdumpraid_ctx& ctx) {
  return ctx.dev && ctx.dev->geometry.bps ? ctx.dev->geometry.bps : 512;
}

bool writeall(int32_t fd, const void* data, uint64_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const uint32_t k = uint32_t(std::min<uint64_t>(n, 1u << 30));
    uint32_t done = 0;
    if (!WriteFile(fd, p, k, done) || done != k) return false;  // a short write is a failure
    p += k;
    n -= k;
  }
  return true;
}

bool writezeros(int32_t fd, uint64_t n) {
  static const std::vector<uint8_t> zeros(kZeroBlock, 0);
  while (n > 0) {
    const uint64_t k = std::min<uint64_t>(n, kZeroBlock);
    if (!writeall(fd, zeros.data(), k)) return false;
    n -= k;
  }
  return true;
}

void noteunreadable(createdumpraid_ctx& ctx, int64_t sector) {
  if (!ctx.unreadable.empty() &&
      ctx.unreadable.back().first + ctx.unreadable.back().count == sector)
    ++ctx.unreadable.back().count;
  else
    ctx.unreadable.push_back({sector, 1});
}

// Reads count sectors from byte p of the source into the file. Where a read stops, that
// sector is asked alone without retries or dialog: when it fails it goes into the file as the
// engine's filler and is recorded as unreadable; the sectors after it are read on.
bool copyrun(createdumpraid_ctx& ctx, int64_t p, int64_t first, uint64_t count) {
  const uint32_t bps = sourcebps(ctx);
  const uint64_t piece = std::max<uint64_t>(bps, dev_readbufsize(ctx.dev, bps) / bps * bps);
  std::vector<uint8_t> buf(static_cast<size_t>(piece));
  const uint32_t flags = ctx.uncached ? (kDioBypassCache | kDioNoCachePut) : 0;
  uint64_t left = count * bps, at = 0;
  while (left > 0) {
    const uint64_t n = std::min(left, piece);
    uint64_t done = 0, good = 0;
    (void)_readdeviex(ctx.dev, buf.data(), n, p + int64_t(at), &done, &good, flags, 0);
    good = std::min(good / bps * bps, n);
    if (!writeall(ctx.file, buf.data(), good)) return false;
    left -= good;
    at += good;
    if (good == n) continue;
    // The read stopped here: a failing sector, or one the engine skipped after a failure.
    if (_readdevi(ctx.dev, buf.data(), bps, p + int64_t(at), nullptr, flags | kDioNoRetry, 0) != 0)
      noteunreadable(ctx, first + int64_t(at / bps));
    if (!writeall(ctx.file, buf.data(), bps)) return false;
    left -= bps;
    at += bps;
  }
  return true;
}

void failfile(createdumpraid_ctx& ctx) {
  if (ctx.file >= 0) CloseHandle(ctx.file);
  ctx.file = -1;
  ctx.singlefile = 0;
}

bool addgap(createdumpraid_ctx& ctx, int64_t first, int64_t g) {
  if (raid_addnulldisk(ctx.rnull, uint64_t(g)) < 0) return false;
  if (ctx.keepdev && _raid_adddisk(nullptr, ctx.rdev, ctx.dev->params.init, uint64_t(first - g),
                                   uint64_t(g)) < 0)
    return false;
  return true;
}

bool writebadlist(const createdumpraid_ctx& ctx) {
  const std::u16string path = ctx.folder + u"unreadable.txt";
  if (ctx.unreadable.empty()) {
    DeleteFileEx(path.c_str());  // a list of an earlier dump would mislead
    return true;
  }
  const int32_t fd = CreateFileEx(path.c_str());
  if (fd < 0) return false;
  bool ok = true;
  for (const dumpbadrange& r : ctx.unreadable) {
    char line[64];
    FmtArgs a;
    a.I(r.first).I(r.count);
    char16_t w[64];
    const int n = FormatStrW(w, u"%I %I", &a, 63);
    for (int i = 0; i <= n; ++i) line[i] = char(w[i]);
    ok = ok && FWriteNullStr8(fd, line, n);
  }
  CloseHandle(fd);
  return ok;
}

}  // namespace

bool createdumpraid_init(createdumpraid_ctx& ctx, const char16_t* folder, device* dev,
                         bool singlefile, bool callbackmode, bool uncached, bool keepdev,
                         createdumpraid_callback callback, void* context) {
  ctx.singlefile = singlefile ? 1 : 0;
  ctx.filepos = 0;
  ctx.unreadable.clear();
  if (!folder || !*folder || !dev) return false;
  ctx.folder.assign(folder);
  if (ctx.folder.size() > kFolderMax) return false;  // never a cut path
  if (ctx.folder.back() != u'/') ctx.folder += u'/';
  ctx.dev = dev;
  ctx.callbackmode = callbackmode ? 1 : 0;
  ctx.callback = callback;
  ctx.context = context;
  if (ctx.singlefile && !(ctx.callbackmode && !callback)) {
    ctx.path = ctx.folder + u"dump.bin";
    ctx.file = CreateFileEx(ctx.path.c_str());
    if (ctx.file < 0) return false;
  }
  ctx.uncached = uncached ? 1 : 0;
  ctx.devcomments = 0;
  const uint32_t bps = sourcebps(ctx);
  initset(ctx.rnull, bps);
  ctx.keepdev = keepdev && !dev_israid(dev) && !dev->params.init.isnull ? 1 : 0;
  if (ctx.keepdev) initset(ctx.rdev, bps);
  return true;
}

bool createdumpraid_addrunex(createdumpraid_ctx& ctx, int64_t p, int64_t o, int64_t n) {
  if (!ctx.dev || o < 0 || n < 0 || p < 0) return false;
  const int64_t B = sourcebps(ctx);
  int64_t first = o / B, r = o % B;
  if (r != 0) {
    if (r <= p) {
      p -= r;
    } else {
      ++first;
      p += B - r;
      r = 0;
    }
  }
  int64_t e = 0;
  if (!bytes::checked_add(o, n, e)) return false;
  int64_t count = e / B - first + (e % B ? 1 : 0);
  if (count < 0) count = 0;
  const int64_t S = int64_t(ctx.rnull.lbasize);
  if (first < S) return false;
  int64_t g = first - S;
  if (g >= 2 || (g == 1 && p < B)) {
    if (!addgap(ctx, first, g)) return false;
    g = 0;
  } else if (g == 1) {
    --first;
    p -= B;
    ++count;
  }
  if (count == 0) {
    raid_updatesize(ctx.rnull, false);
    if (ctx.keepdev) raid_updatesize(ctx.rdev, false);
    return true;
  }
  if (ctx.callbackmode && !ctx.callback) {
    if (raid_addnulldisk(ctx.rnull, uint64_t(count)) < 0) return false;
    if (ctx.keepdev && raid_addnulldisk(ctx.rdev, uint64_t(count)) < 0) return false;
    raid_updatesize(ctx.rnull, false);
    if (ctx.keepdev) raid_updatesize(ctx.rdev, false);
    return true;
  }
  if (!ctx.singlefile) {
    char16_t name[80];
    FmtArgs a;
    a.I(first).I(count);
    FormatStrW(name, u"lba_%I_%I.bin", &a, 79);
    ctx.path = ctx.folder + name;
    ctx.file = CreateFileEx(ctx.path.c_str());
    if (ctx.file < 0) return false;
  }
  bool ok = true;
  if (ctx.callbackmode) {
    // g is 1 here only when the gap sector joined the run: it is zeros before the data.
    ok = writezeros(ctx.file, uint64_t(g * B + r)) && ctx.callback(ctx, uint64_t(n)) &&
         (e % B == 0 || writezeros(ctx.file, uint64_t(B - e % B)));
  } else {
    ok = copyrun(ctx, p, first, uint64_t(count));
  }
  if (!ok) {
    failfile(ctx);
    return false;
  }
  uint64_t place = 0;
  if (ctx.singlefile) {
    place = ctx.filepos;
  } else {
    CloseHandle(ctx.file);
    ctx.file = -1;
  }
  if (raid_addimagepath(ctx.rnull, ctx.path.c_str(), place, uint64_t(count)) < 0) return false;
  raid_updatesize(ctx.rnull, false);
  if (ctx.keepdev) {
    if (raid_addimagepath(ctx.rdev, ctx.path.c_str(), place, uint64_t(count)) < 0) return false;
    raid_updatesize(ctx.rdev, false);
  }
  ctx.filepos += uint64_t(count);
  return true;
}

bool createdumpraid_addrun(createdumpraid_ctx& ctx, int64_t offset, int64_t length) {
  return createdumpraid_addrunex(ctx, offset, offset, length);
}

bool createdumpraid_addlastrun(createdumpraid_ctx& ctx) {
  if (!ctx.dev) return false;
  const uint64_t size = ctx.dev->params.init.lbasize;
  if (ctx.rnull.lbasize >= size) return true;
  int64_t end = 0;
  if (!bytes::checked_mul(int64_t(size), int64_t(sourcebps(ctx)), end)) return false;
  return createdumpraid_addrun(ctx, end, 0);
}

bool createdumpraid_done(createdumpraid_ctx& ctx, const char* header) {
  if (ctx.singlefile && !(ctx.callbackmode && !ctx.callback) && ctx.file >= 0) {
    CloseHandle(ctx.file);
    ctx.file = -1;
  }
  bool first = false;
  const std::u16string nullpath = ctx.folder + u"raidnull.ini";
  int32_t fd = CreateFileEx(nullpath.c_str());
  if (fd >= 0) {
    first = raid_storeinfo(ctx.rnull, ctx.folder.c_str(), fd, header, nullptr, 0, true, true) > 0;
    CloseHandle(fd);
  }
  raid_doneparams(ctx.rnull);
  first = writebadlist(ctx) && first;
  if (!ctx.keepdev) return first;
  raid_updatesize(ctx.rdev, false);
  const uint64_t size = ctx.dev->geometry.lbasize;
  bool second = true;
  if (ctx.rdev.lbasize < size)
    second = _raid_adddisk(nullptr, ctx.rdev, ctx.dev->params.init, ctx.rdev.lbasize,
                           size - ctx.rdev.lbasize) >= 0;
  raid_updatesize(ctx.rdev, false);
  const std::u16string devpath = ctx.folder + u"raiddev.ini";
  fd = second ? CreateFileEx(devpath.c_str()) : -1;
  second = false;
  if (fd >= 0) {
    second = raid_storeinfo(ctx.rdev, ctx.folder.c_str(), fd, header, nullptr, 0, false, true) > 0;
    CloseHandle(fd);
  }
  raid_doneparams(ctx.rdev);
  return first && second;
}

}  // namespace vorn
