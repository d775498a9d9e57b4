// Grades, the MBR/EBR sector test, the GPT header test and default header, GUID text and
// random GUIDs.
#include "partitions/parttest.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc_format.h"
#include "foundation/u_crc32.h"
#include "partitions/partlayout.h"

namespace vorn {

using namespace partlayout;

testtype bool2testtype(bool condition, testtype a, testtype b) { return condition ? a : b; }

// Because 0 matches every grade, equality is not transitive: 1 equals 0 and 0 equals 3, yet 1 does
// not equal 3. Do not group or sort grades with it.
bool testtype_equal(testtype a, testtype b) { return a == kTestNone || b == kTestNone || a == b; }

// The ranking is partial. Equal grades, and the pairs 3 with 0 and 3 with 4, give false in both
// directions, so false does not mean that b ranks higher.
bool testtype_preferable(testtype a, testtype b) {
  if (a == kTestGood) return b != kTestGood;
  if (a == kTestValid) return b != kTestGood && b != kTestValid;
  if (a == kTestPlausible) return b == kTestNone;
  return false;
}

bool boottest_preferable(testtype a, testtype b) { return testtype_preferable(a, b); }

// ---- MBR/EBR sector ----

bool TestPTableSector(std::span<const uint8_t> sector, bool tolerant, bool requirechs) {
  if (sector.size() < kMbrBytes) return false;
  if (bytes::le16(sector, kMbrSignature) != kMbrSignatureValue) return false;
  const int64_t slack = tolerant ? 4096 : 0;
  // Four irregularities pass and the fifth rejects the sector. Any nonzero boot byte counts as
  // one, 0x80 included, so four entries marked active use up the allowance and one counted overlap
  // more fails a tolerant test.
  constexpr int kIrregularLimit = 5;
  constexpr int64_t kChsCylinder = 255 * 63;
  int irregular = 0, used = 0, chsok = 0;
  int64_t starts[kMbrSlots] = {}, ends[kMbrSlots] = {};
  bool present[kMbrSlots] = {};
  for (int k = 0; k < kMbrSlots; k++) {
    auto e = sector.subspan(kMbrEntries + size_t(k) * kMbrEntrySize, kMbrEntrySize);
    if (bytes::u8(e, kMbrType) == 0) continue;
    uint8_t boot = bytes::u8(e, kMbrBoot);
    if (boot != 0) {
      if ((boot & 0x7F) != 0 && !tolerant) return false;
      if (++irregular >= kIrregularLimit) return false;
    }
    // Both fields are 32 bits wide, so their sum cannot overflow in 64 bits. The end is exclusive:
    // entries that merely adjoin do not overlap.
    int64_t start = bytes::le32(e, kMbrStartLba);
    int64_t end = start + int64_t(bytes::le32(e, kMbrCount));
    for (int j = 0; j < k; j++) {
      if (!present[j]) continue;
      // With slack, an earlier entry ending at sector 10240 and a new one starting at 8192 do not
      // count, since 10240 is not above 8192 + 4096. Starting at 6000 the pair can count, as 10240
      // exceeds 10096.
      if (ends[j] > start + slack && starts[j] + slack < end) {
        if (!tolerant) return false;
        if (++irregular >= kIrregularLimit) return false;
      }
    }
    uint8_t head = bytes::u8(e, kMbrStartHead);
    uint8_t sec = bytes::u8(e, kMbrStartSector) & 0x3F;
    // Only head and sector are compared, under a geometry of 255 heads and 63 sectors; the modulo
    // drops the cylinder. Start 2048 fits head 32, sector 33: 32 * 63 + 33 - 1 = 2048. Sector 1 on
    // head 0 or 1 is accepted whatever the start.
    if ((sec == 1 && head <= 1) || start % kChsCylinder == int64_t(head) * 63 + sec - 1) chsok++;
    present[k] = true;
    starts[k] = start;
    ends[k] = end;
    used++;
  }
  if (!tolerant && requirechs && chsok == 0) return false;
  // A signed sector whose four entries all have type 0 is not accepted as a table.
  return used > 0;
}

// ---- GPT header ----

namespace {

// Products and sums of on-disk 64-bit values are taken in 128 bits: no overflow to reason about.
using wide = __int128;

}  // namespace

testtype TestGPTHeader(std::span<uint8_t> header, uint32_t sectorsize, bool strict,
                       int64_t devsectors, int64_t readlba) {
  const wide S = sectorsize, N = devsectors;
  if (!bytes::eq(header, 0, kGptSignature)) return kTestInvalid;
  uint32_t hsize = bytes::le32(header, kGptHeaderSize);
  // These bounds must hold before the copy below, which takes as many bytes as the header itself
  // declares.
  if (hsize < kGptHeaderBytes || hsize > sectorsize || hsize > header.size()) return kTestInvalid;
  std::vector<uint8_t> copy(header.begin(), header.begin() + hsize);
  uint32_t stored = bytes::le32(copy, kGptHeaderCrc);
  // The checksum is defined with its own field zero, so it is cleared in a copy and the caller's
  // header stays as read.
  bytes::putle32(copy, kGptHeaderCrc, 0);
  if (crc32(copy.data(), ptrdiff_t(copy.size())) != stored) return kTestInvalid;

  bool inconsistent = false;
  // A strict failure ends the test; a lenient one only notes the inconsistency.
  auto strictfail = [&]() {
    inconsistent = true;
    return strict;
  };
  uint32_t esize = bytes::le32(header, kGptEntrySize);
  // The limits on entry size and count hold in lenient mode too and keep the array at 4 MiB or
  // less.
  if (esize < 128 || esize > 4096) return kTestInvalid;
  if (esize > 128) inconsistent = true;
  uint32_t ecount = bytes::le32(header, kGptEntryCount);
  if (ecount < 1 || ecount > 1024) return kTestInvalid;
  if (ecount < 128) inconsistent = true;
  const wide A = wide(ecount) * esize;
  const wide arraylba = bytes::le64(header, kGptArrayLba);
  if (arraylba < 2 || arraylba + 2 > N) return kTestInvalid;
  // The condition must stand before strictfail(), which records an inconsistency whenever it is
  // called.
  if (arraylba * S + A > (N - 1) * S && strictfail()) return kTestInvalid;

  const wide mylba = bytes::le64(header, kGptMyLba);
  if (mylba == 1) {
    if (arraylba > 2) inconsistent = true;
  } else if (mylba == N - 1) {
    // An array reaching past the last sector was noted above, so a backup is consistent only when
    // its array ends right at its header. With 512-byte sectors and 128 entries of 128 bytes that
    // is array LBA N - 33.
    if (arraylba * S + A < (N - 1) * S) inconsistent = true;
  } else if (strictfail()) {
    return kTestInvalid;
  }
  const wide alternate = bytes::le64(header, kGptAlternateLba);
  if (alternate == mylba) inconsistent = true;
  if (alternate != 1 && alternate != N - 1 && strictfail()) return kTestInvalid;
  const wide first = bytes::le64(header, kGptFirstUsable);
  const wide last = bytes::le64(header, kGptLastUsable);
  if (first >= last) {
    if (strictfail()) return kTestInvalid;
  } else {
    // Room is kept at both ends for the header and array. With 512-byte sectors and a 16,384-byte
    // array, first must be at least 34 and last at most N - 34.
    if (2 * S + A > first * S && strictfail()) return kTestInvalid;
    if ((last + 1) * S + A > (N - 1) * S && strictfail()) return kTestInvalid;
  }

  if (mylba == readlba) return inconsistent ? kTestPlausible : kTestGood;
  if (strict) return kTestInvalid;
  // Read elsewhere (a disk image shifted by some sectors): move the header to where it lies.
  wide shifted = arraylba + (wide(readlba) - mylba);
  // A header found below its recorded LBA can push the array before the device start. This is
  // checked before either field is written, so a rejected header is left unchanged.
  if (shifted < 0) return kTestInvalid;
  bytes::putle64(header, kGptArrayLba, uint64_t(shifted));
  bytes::putle64(header, kGptMyLba, uint64_t(readlba));
  return kTestPlausible;
}

void SetDefGPTHeader(std::span<uint8_t> header, uint32_t sectorsize, int64_t devsectors,
                     int64_t lba) {
  if (header.size() < kGptHeaderBytes) return;
  if (sectorsize == 0) sectorsize = 512;
  const int64_t S = sectorsize, N = std::max<int64_t>(devsectors, 0);
  // A header LBA read from a damaged header may lie anywhere: twice it is not formed, and the
  // fields derived from it are computed modulo 2^64 as they are stored.
  const bool primary = lba <= 32 || (lba >= 0 && lba <= N / 2);
  const uint64_t L = uint64_t(lba);
  // 32 sectors at 512 bytes, 4 at 4,096.
  const int64_t E = (16384 + S - 1) / S;  // sectors of 128 entries of 128 bytes
  std::memset(header.data(), 0, kGptHeaderBytes);
  std::memcpy(header.data(), kGptSignature, 8);
  bytes::putle32(header, kGptRevision, kGptRevision1);
  bytes::putle32(header, kGptHeaderSize, kGptHeaderBytes);
  bytes::putle64(header, kGptMyLba, L);
  // For N = 2048 and 512-byte sectors, a header at LBA 1 gets alternate 2047 and array 2, one at
  // 2047 gets alternate 1 and array 2015. Both get the usable range 34 to 2014.
  if (primary) {
    bytes::putle64(header, kGptAlternateLba, uint64_t(N - 1));
    bytes::putle64(header, kGptArrayLba, L + 1);
    bytes::putle64(header, kGptFirstUsable, L + 1 + uint64_t(E));
  } else {
    bytes::putle64(header, kGptAlternateLba, 1);
    bytes::putle64(header, kGptArrayLba, L - uint64_t(E));
    bytes::putle64(header, kGptFirstUsable, uint64_t(2 + E));
  }
  bytes::putle64(header, kGptLastUsable, uint64_t(N - 2 - E));
  bytes::putle32(header, kGptEntryCount, uint32_t(E * S / 128));
  bytes::putle32(header, kGptEntrySize, 128);
}

// ---- GUIDs ----

int GUID2PChar(const GUID& guid, char16_t* buffer) {
  FmtArgs a;
  // The first three groups are read as little-endian numbers and the last eight bytes are taken in
  // stored order: bytes 00 11 22 33 44 55 66 77 print as 33221100-5544-7766.
  a.l(uint32_t(bytes::le32(guid, 0)))
      .h(bytes::le16(guid, 4))
      .h(bytes::le16(guid, 6))
      .bytes(guid.data() + 8, 2)
      .bytes(guid.data() + 10, 6);
  return FormatStrW(buffer, u"%08X-%04hX-%04hX-%.2cX-%.6cX", &a, 36);
}

namespace {
std::atomic<part_randomsource> g_random{nullptr};
}  // namespace

void part_setrandom(part_randomsource source) { g_random = source; }

void part_randombytes(void* buffer, size_t length) {
  // The pointer is loaded once, so a concurrent part_setrandom cannot change it between the test
  // and the call.
  if (part_randomsource source = g_random.load()) return source(buffer, length);
  auto* p = static_cast<uint8_t*>(buffer);
  // getrandom may deliver fewer bytes than asked, so the loop continues with the rest.
  while (length > 0) {
    const ssize_t n = ::getrandom(p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The kernel always has getrandom; should it fail, the remaining bytes come from the
      // standard engine rather than staying predictable zeros.
      static std::mutex lock;
      // The engine is seeded once, at the first failure, and shared by all threads, hence the lock
      // around its use.
      static std::mt19937 engine{std::random_device{}()};
      std::lock_guard<std::mutex> guard(lock);
      for (; length > 0; length--) *p++ = uint8_t(engine());
      return;
    }
    p += n;
    length -= size_t(n);
  }
}

void generateUUID(GUID& guid) {
  part_randombytes(guid.data(), guid.size());
  guid[8] = uint8_t((guid[8] & 0x3F) | 0x80);
  // This group is stored little-endian, so the version digit lies in byte 7: a random 0xABCD
  // becomes 0x4BCD and prints as 4BCD.
  bytes::putle16(guid, 6, uint16_t((bytes::le16(guid, 6) & 0x0FFF) | 0x4000));
}

}  // namespace vorn
