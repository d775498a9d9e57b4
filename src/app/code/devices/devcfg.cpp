// The device layer's configuration variables and their keys.
#include "devices/devcfg.h"

#include <cstring>

#include "foundation/scanblock.h"
#include "foundation/scanner.h"

namespace vorn::devcfg {

// These initial values are repeated in devcfg_reset, so a changed default has to be changed in
// both places. Until devcfg_setline accepts a value, readers see the ones set here.
uint8_t queryioerrors = 1;
uint8_t querydrivenotready = 1;
uint32_t retries = 1;
uint32_t seekretries = 1;
uint32_t deviojump = 0;
uint8_t deviojumpreturn = 1;
uint32_t devioskipfiller = kSkipFiller;
uint32_t deviobadfiller = kBadFiller;
uint8_t deviobadfilleron = 1;
uint32_t buffer = 131072;
uint32_t scsitimeout = 5;
uint8_t handleresetonerror = 1;
uint8_t autoresume = 1;
uint32_t dblbuffer = 2097152;
int32_t deviopopupontry = -1;
int32_t deviopopupdelay = 2000;
uint8_t displayCHS = 0;
uint32_t diskcache = 16777216;
uint8_t diskcacheforce = 0;
uint64_t diskmaxmodsize = kMaxModSize;
uint8_t holdchanges = 1;
uint8_t showpartitions = 1;
uint8_t imagedirect = 0;

namespace {

// How a key's value is read and what it sets.
enum class Kind { Flag16, Retries16, Int32, Flag32, Buffer, DblBuffer, Signed32, DiskCache, ModSize };

// The kind must fit the type behind var, because devcfg_setline casts the untyped pointer by kind
// alone: the flag kinds store one byte, and the others that go through var store four.
struct Key {
  const char* key;
  Kind kind;
  void* var;
};

// Each key ends with its "=", so the prefix comparison matches whole names: "diskcache=" does not
// catch a "diskcacheforce=" line, and the order of the entries does not matter.
const Key kKeys[] = {
    {"queryioerrors=", Kind::Flag16, &queryioerrors},
    {"querydrivenotready=", Kind::Flag16, &querydrivenotready},
    {"retries=", Kind::Retries16, &retries},
    {"seekretries=", Kind::Retries16, &seekretries},
    {"deviojump=", Kind::Int32, &deviojump},
    {"deviojumpreturn=", Kind::Flag32, &deviojumpreturn},
    {"devioskipfiller=", Kind::Int32, &devioskipfiller},
    {"buffer=", Kind::Buffer, &buffer},
    {"scsitimeout=", Kind::Int32, &scsitimeout},
    {"devhandleresetonerror=", Kind::Flag32, &handleresetonerror},
    {"dblbuffer=", Kind::DblBuffer, &dblbuffer},
    {"deviopopupontry=", Kind::Signed32, &deviopopupontry},
    {"deviopopdelay=", Kind::Signed32, &deviopopupontry},
    {"deviopopupdelay=", Kind::Signed32, &deviopopupdelay},
    {"displayCHS=", Kind::Flag32, &displayCHS},
    {"diskcache=", Kind::DiskCache, &diskcache},
    {"diskcacheforce=", Kind::Flag32, &diskcacheforce},
    {"diskmaxmodsize=", Kind::ModSize, &diskmaxmodsize},
    {"holdchanges=", Kind::Flag32, &holdchanges},
    {"showpartitions=", Kind::Flag32, &showpartitions},
    {"imagedirect=", Kind::Flag32, &imagedirect},
};

// A whole-value number ("%h", "%l" or "%I": decimal or "0x" hexadecimal); false when the value
// is empty or not a number.
bool number(const char* value, int bytes, int64_t& out) {
  ScanArgs a(8);
  const char16_t* pat = bytes == 2 ? u"%h" : bytes == 8 ? u"%I" : u"%l";
  // On failure out is left unset, so callers must test the result before they use it.
  if (Scanf(value, pat, &a, false) != 0) return false;
  // Two-byte values come back as 0 to 65,535, wider ones with their sign. A caller that wants an
  // unsigned 32-bit value casts it back: 0xFFFFFFFF arrives as -1 and becomes 4,294,967,295 again.
  out = bytes == 2 ? int64_t(a.readUnsigned(0, 2)) : a.readSigned(0, size_t(bytes));
  return true;
}

// The cache size of a "diskcache=" value: 0 stays 0 (no cache).
uint32_t cachesize(uint32_t v) {
  if (v == 0) return 0;
  // Doubling from 2,048 keeps the size a power of two: 3,000 gives 4,096. The upper bound also
  // ends the loop, since for a value above 2^31 the shift would otherwise overflow to 0 and never
  // reach it.
  uint32_t size = kMinDiskCache;
  while (size < v && size < kMaxDiskCache) size <<= 1;
  return size;
}

}  // namespace

// Besides restoring start-up values, this raises diskmaxmodsize again, which devcfg_setline can
// only lower. A new variable needs a line here too, or its old value survives the reset.
void devcfg_reset() {
  queryioerrors = 1;
  querydrivenotready = 1;
  retries = 1;
  seekretries = 1;
  deviojump = 0;
  deviojumpreturn = 1;
  devioskipfiller = kSkipFiller;
  deviobadfiller = kBadFiller;
  deviobadfilleron = 1;
  buffer = 131072;
  scsitimeout = 5;
  handleresetonerror = 1;
  autoresume = 1;
  dblbuffer = 2097152;
  deviopopupontry = -1;
  deviopopupdelay = 2000;
  displayCHS = 0;
  diskcache = 16777216;
  diskcacheforce = 0;
  diskmaxmodsize = kMaxModSize;
  holdchanges = 1;
  showpartitions = 1;
  imagedirect = 0;
}

// The result tells whether the key belongs here, not whether its value was accepted. Matching is
// case-sensitive and starts at the first character, so a line with leading blanks returns false.
bool devcfg_setline(const char* line) {
  if (!line) return false;
  static constexpr char kBad[] = "deviobadfiller=";
  // This key is handled ahead of the table because an unreadable value has an effect here: it
  // clears the flag and keeps the old filler, whereas table keys ignore such a value.
  if (std::strncmp(line, kBad, sizeof kBad - 1) == 0) {
    int64_t v;
    if (number(line + sizeof kBad - 1, 4, v)) {
      deviobadfiller = uint32_t(v);
      deviobadfilleron = 1;
    } else {
      deviobadfilleron = 0;
    }
    return true;
  }
  for (const Key& k : kKeys) {
    size_t n = std::strlen(k.key);
    if (std::strncmp(line, k.key, n) != 0) continue;
    bool sixteen = k.kind == Kind::Flag16 || k.kind == Kind::Retries16;
    int64_t v;
    // The width read must suit the kind, as the limits below are applied to the number already
    // read at that width.
    if (!number(line + n, sixteen ? 2 : k.kind == Kind::ModSize ? 8 : 4, v)) return true;
    switch (k.kind) {
      case Kind::Flag16:
      case Kind::Flag32:
        *static_cast<uint8_t*>(k.var) = v != 0;
        break;
      // The value was read as unsigned 16 bits, so only the upper limit needs a check: 10000
      // becomes 9,999.
      case Kind::Retries16:
        *static_cast<uint32_t*>(k.var) = uint32_t(v > kMaxRetries ? kMaxRetries : v);
        break;
      case Kind::Int32:
        *static_cast<uint32_t*>(k.var) = uint32_t(v);
        break;
      case Kind::Signed32:
        *static_cast<int32_t*>(k.var) = int32_t(v);
        break;
      // Zero is allowed here, and negative numbers become 0 too. The comparison is made before the
      // cast, which would turn -1 into a huge size and then the maximum.
      case Kind::Buffer:
        *static_cast<uint32_t*>(k.var) = v <= 0 ? 0 : v > kMaxBuffer ? kMaxBuffer : uint32_t(v);
        break;
      // Unlike "buffer=", zero and negative values give the minimum of 4,096, so this size is
      // never 0.
      case Kind::DblBuffer:
        *static_cast<uint32_t*>(k.var) =
            v < kMinDblBuffer ? kMinDblBuffer : v > kMaxDblBuffer ? kMaxDblBuffer : uint32_t(v);
        break;
      case Kind::DiskCache:
        *static_cast<uint32_t*>(k.var) = cachesize(uint32_t(v));
        break;
      case Kind::ModSize: {
        // The limit can only be lowered; the value counts as unsigned.
        uint64_t u = uint64_t(v);
        // The comparison uses the current limit, so the order of lines counts: 1000 sets 2,048,
        // and a later 4096 is ignored. A value of -1 counts as the largest unsigned number and
        // changes nothing.
        if (u <= diskmaxmodsize) diskmaxmodsize = u < kMinModSize ? kMinModSize : u;
        break;
      }
    }
    return true;
  }
  return false;
}

}  // namespace vorn::devcfg
