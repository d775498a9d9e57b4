// Dumps of byte runs of a device into files, described as two spanned sets: "raidnull.ini"
// (the runs at their places, zeros elsewhere) and "raiddev.ini" (the runs at their places, the
// source device elsewhere). Opening a description gives a device with the dumped runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/devraid.h"

namespace vorn {

struct device;
struct createdumpraid_ctx;

// Writes exactly length bytes of run data to ctx.file; true when it did.
using createdumpraid_callback = bool (*)(createdumpraid_ctx& ctx, uint64_t length);

// A stretch of the source that could not be read; recorded in "unreadable.txt" ("%I %I":
// first sector and count) beside the descriptions.
struct dumpbadrange {
  int64_t first = 0;
  int64_t count = 0;
};

struct createdumpraid_ctx {
  std::u16string folder;   // ends with a separator; the files are named inside it
  std::u16string path;     // the dump file being written
  device* dev = nullptr;   // the source, not owned
  raidparams rnull;
  raidparams rdev;
  uint8_t keepdev = 0;
  uint8_t singlefile = 0;
  uint8_t callbackmode = 0;
  uint8_t uncached = 0;
  uint8_t devcomments = 0;  // always off
  int32_t file = -1;
  uint64_t filepos = 0;     // sectors already in "dump.bin"
  void* context = nullptr;  // the callback's own
  createdumpraid_callback callback = nullptr;
  std::vector<dumpbadrange> unreadable;
};

// Starts a dump into folder (nil or empty: false; the dialog layer asks for it).
bool createdumpraid_init(createdumpraid_ctx& ctx, const char16_t* folder, device* dev,
                         bool singlefile, bool callbackmode, bool uncached, bool keepdev,
                         createdumpraid_callback callback, void* context);
// Dumps n bytes read at source position p, described at set offset o; runs in increasing
// order. False when refused or a file could not be written.
bool createdumpraid_addrunex(createdumpraid_ctx& ctx, int64_t p, int64_t o, int64_t n);
bool createdumpraid_addrun(createdumpraid_ctx& ctx, int64_t offset, int64_t length);
// Describes the rest of the source up to its end.
bool createdumpraid_addlastrun(createdumpraid_ctx& ctx);
// Writes the descriptions under header and releases the sets; true when both were written.
bool createdumpraid_done(createdumpraid_ctx& ctx, const char* header);

}  // namespace vorn
