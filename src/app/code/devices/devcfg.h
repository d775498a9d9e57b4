// The configuration variables that the device layer owns: their defaults, limits and the
// reading of one "key=value" line of the configuration file. The shell's configuration reader
// hands each line to devcfg_setline; every new `iosets` takes its defaults from here.
#pragma once

#include <cstdint>

namespace vorn::devcfg {

// Defaults of the I/O settings.
extern uint8_t queryioerrors;       // "queryioerrors=", on
extern uint8_t querydrivenotready;  // "querydrivenotready=", on
extern uint32_t retries;            // "retries=", 1, at most 9,999
extern uint32_t seekretries;        // "seekretries=", 1, at most 9,999
extern uint32_t deviojump;          // "deviojump=", 0
extern uint8_t deviojumpreturn;     // "deviojumpreturn=", on
extern uint32_t devioskipfiller;    // "devioskipfiller=", the bytes "SKIP" little-endian
extern uint32_t deviobadfiller;     // "deviobadfiller=", the bytes "BAD "
extern uint8_t deviobadfilleron;    // an empty "deviobadfiller=" turns it off
extern uint32_t buffer;             // "buffer=", 131,072, 0 .. 2,097,152
extern uint32_t scsitimeout;        // "scsitimeout=", 5
extern uint8_t handleresetonerror;  // "devhandleresetonerror=", on
extern uint8_t autoresume;          // no key, on
// Device and engine settings.
extern uint32_t dblbuffer;        // "dblbuffer=", 2,097,152, 4,096 .. 33,554,432
extern int32_t deviopopupontry;   // "deviopopupontry=" and "deviopopdelay=", -1
extern int32_t deviopopupdelay;   // "deviopopupdelay=", 2,000 ms
extern uint8_t displayCHS;        // "displayCHS=", off
extern uint32_t diskcache;        // "diskcache=", 16,777,216 bytes, 0 or a power of two
extern uint8_t diskcacheforce;    // "diskcacheforce=", off
extern uint64_t diskmaxmodsize;   // "diskmaxmodsize=", 209,715,200 bytes; only lowered, >= 2,048
extern uint8_t holdchanges;       // "holdchanges=", on
extern uint8_t showpartitions;    // "showpartitions=", on (the shell reads the key as well)
// Image files opened from now on are read directly (O_DIRECT), past the page cache, as disks
// always are; a file system that refuses it keeps the file in the page cache.
extern uint8_t imagedirect;       // "imagedirect=", off

constexpr uint32_t kMaxRetries = 9999;
constexpr uint32_t kMaxBuffer = 2097152;
constexpr uint32_t kMinDblBuffer = 4096, kMaxDblBuffer = 33554432;
constexpr uint32_t kSkipFiller = 0x50494B53;  // "SKIP"
constexpr uint32_t kBadFiller = 0x20444142;   // "BAD "
constexpr uint32_t kMinDiskCache = 2048, kMaxDiskCache = 1073741824;
constexpr uint64_t kMaxModSize = 209715200, kMinModSize = 2048;

// Applies one "key=value" line of a key this layer owns: true when the key is one of them. A
// key with an empty value (or a value that is not a number) leaves its variable unchanged,
// except "deviobadfiller=", which then turns the bad filler off. "diskcache=" 0 turns the cache
// off; another value becomes the smallest power of two from 2,048 not below it (unsigned), at
// most 1 GiB.
bool devcfg_setline(const char* line);
// Back to the defaults (start-up and tests).
void devcfg_reset();

}  // namespace vorn::devcfg
