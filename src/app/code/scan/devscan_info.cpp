// The scan context: allocation, clearing, the module table, the log reader and the extension
// table.
#include "devices/device.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan.h"
#include "scan/devscanmod.h"

namespace vorn {

// Makes, empties and frees scan contexts, finds their modules and keeps their extension table. A
// context made for a device is attached to it together with devscan_freeinfo, so the device's
// holder frees it; one made without a device belongs to the caller. The variable below outlives
// the contexts: each new one copies it, and clearing a context writes its setting back for the
// next. The two log-reading helpers work only while a load has set the context's reader.
uint8_t devscan_extendedfigures = 0;

devscan_info* devscan_allocinfo(device* dev) {
  auto* ctx = new devscan_info;
  ctx->ltrack.version = kLogTrackVersion;
  ctx->ltrack.writerversion = kLogTrackVersion;
  ctx->ltrack.build = kDevscanBuild;
  ctx->build = kDevscanBuild;
  for (uint32_t& f : ctx->module_flags) f = kModFlagsDefault;
  ctx->extended = devscan_extendedfigures;
  InitCriticalSection(ctx->lock);
  ctx->dev = dev;
  if (dev) {
    // A sector size of 0 falls back to 512. With 1000 sectors of 512 bytes, lastsector is 999,
    // devsize is 512000 and rangeend is 1000, one past the last sector.
    ctx->sectorsize = dev->sectorsize ? dev->sectorsize : 512;
    ctx->lastsector = int64_t(dev->geometry.lbasize) - 1;
    ctx->devsize = (ctx->lastsector + 1) * int64_t(ctx->sectorsize);
    // The whole device is the range until the caller sets one.
    ctx->rangeend = ctx->lastsector + 1;
    ctx->rangeendbyte = ctx->devsize;
    dev->devscan.attach(ctx, devscan_freeinfo);
  }
  return ctx;
}

void devscan_clearinfo(devscan_info* ctx) {
  if (!ctx) return;
  ctx->raw.reset();
  ctx->fidsfound = 0;
  ctx->exttable.clear();
  ctx->exttable.shrink_to_fit();
  ctx->extloadmap.clear();
  // Goes through every slot, not just the first module_count, so a module left beyond the count is
  // freed too.
  for (int32_t i = 0; i < kScanModulesMax; i++) {
    if (tdevscan_module* m = ctx->modules[i]) devscan_freemodule(m);
    ctx->modules[i] = nullptr;
  }
  ctx->module_count = 0;
  devscan_extendedfigures = ctx->extended;
  // The lock ends here, so a cleared context must not be locked again.
  DoneCriticalSection(ctx->lock);
}

void devscan_freeinfo(devscan_info* ctx) {
  devscan_clearinfo(ctx);
  delete ctx;
}

tdevscan_module* devscan_getmodule(devscan_info* ctx, int32_t kind) {
  if (!ctx) return nullptr;
  for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++) {
    tdevscan_module* m = ctx->modules[i];
    if (m && m->kind == kind) return m;
  }
  return nullptr;
}

tdevscan_module* dev_getscanmodule(device* dev, int32_t kind) {
  return dev ? devscan_getmodule(dev->devscan.get(), kind) : nullptr;
}

bool devscan_loadseeksection(devscan_info* ctx, const char* prefix, char* line) {
  return ctx && ctx->reader && ctx->reader->loadseekstr(prefix, line);
}

bool devscan_loadgetnextstr(devscan_info* ctx, char* line) {
  return ctx && ctx->reader && ctx->reader->loadgetnextstr(line);
}

// ---- Extension table ----

uint32_t devscan_extkey(const char16_t* text, int32_t length) {
  uint32_t key = 0;
  // The first character lands in the lowest byte: "jpg" gives 0x67706A. Characters after the
  // fourth do not count.
  for (int32_t i = 0; text && i < length && i < 4 && text[i]; i++)
    key |= uint32_t(uint8_t(text[i])) << (8 * i);
  return key;
}

uint32_t devscan_extkey8(const char* text, int32_t length) {
  uint32_t key = 0;
  for (int32_t i = 0; text && i < length && i < 4 && text[i]; i++)
    key |= uint32_t(uint8_t(text[i])) << (8 * i);
  return key;
}

// Entries with one key form a chain through next, which holds table indexes. A positive type
// reuses the entry of that type or one that has no type yet; a type of 0 or less gets a new entry.
// Returns the index, or -1 without a context or when the table is full.
int32_t devscan_extadd(devscan_info* ctx, uint32_t key, int32_t type, uint8_t flag,
                       uint8_t sizeknown, uint8_t bymarker) {
  if (!ctx) return -1;
  std::vector<devscan_extentry>& t = ctx->exttable;
  const int32_t count = int32_t(t.size());
  int32_t head = -1;
  for (int32_t i = 0; i < count; i++) {
    if (t[size_t(i)].key == key) {
      head = i;
      break;
    }
  }
  int32_t entry = -1, last = -1;
  // Walk the key's chain; a link backwards, past the end or to another key is cut, so a damaged
  // table cannot loop.
  for (int32_t i = head; i >= 0;) {
    devscan_extentry& e = t[size_t(i)];
    if (type > 0) {
      if (e.type <= 0 || e.type == type) {
        entry = i;
        break;
      }
    }
    last = i;
    const int32_t next = e.next;
    // The usual end of a chain is next == 0, which this test catches because links must go
    // forward.
    if (next <= i || next >= count || t[size_t(next)].key != key) {
      e.next = 0;
      break;
    }
    i = next;
  }
  if (entry < 0) {
    if (count >= kExtTableMax) return -1;
    t.push_back(devscan_extentry{});
    entry = count;
    if (last >= 0) t[size_t(last)].next = entry;
  }
  devscan_extentry& e = t[size_t(entry)];
  e.key = key;
  e.type = type;
  e.flag = flag;
  e.sizeknown = sizeknown;
  e.bymarker = bymarker;
  // The chain's first entry also gathers what the later ones know, so a lookup that stops there
  // sees it.
  if (head >= 0 && head != entry) {
    devscan_extentry& h = t[size_t(head)];
    if (sizeknown) h.sizeknown = 1;
    if (bymarker) h.bymarker = 1;
    if (flag) h.flag = flag;
  }
  return entry;
}

}  // namespace vorn
