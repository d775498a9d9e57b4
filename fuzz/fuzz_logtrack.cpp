// Log lines of the scan context: module track lines, 32-bit arrays and the extension list read
// from any text (with continuation lines), then written and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/windos32_textfile.h"
#include "scan/devscan.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"

namespace {

using namespace vorn;

// Runs every reader over the lines of text; ctx's reader serves continuation lines.
void readall(devscan_info* ctx, const std::string& text, uint32_t* words, devscan_modltrack& t) {
  TTextFileEx r;
  r.loadinitEx(false, -1, text.data(), text.size(), 1024, '[', 0);
  ctx->reader = &r;
  std::vector<char> line(1025);
  while (r.loadgetnextstr(line.data())) {
    devscanmodule_logtrackload(line.data(), t);
    devscan_loaddwordarr(ctx, "module_flags=", words, 8, line.data());
    devscan_loadextarr(ctx, line.data());
  }
  ctx->reader = nullptr;
  r.loaddone();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  uint32_t words[8] = {};
  devscan_modltrack t;
  readall(ctx, std::string(reinterpret_cast<const char*>(data), size), words, t);
  if (ctx->exttable.size() > size_t(kExtTableMax) || ctx->extloadmap.size() > size_t(kExtTableMax))
    __builtin_trap();
  // What was read, written and read again, is the same.
  logwriter_memory w;
  devscanmodule_logtrackstore(w, t);
  devscan_storedwordarr(w, "module_flags=", words, 8, size & 1);
  devscan_storeextarr(w, ctx);
  const std::vector<devscan_extentry> table = ctx->exttable;
  devscan_freeinfo(ctx);
  ctx = devscan_allocinfo(nullptr);
  uint32_t again[8] = {};
  devscan_modltrack t2;
  readall(ctx, w.text, again, t2);
  if (std::memcmp(words, again, sizeof words) != 0) __builtin_trap();
  if (t2.version != t.version || t2.flags != t.flags || t2.valuescount != t.valuescount ||
      t2.sign != t.sign || t2.orgbuild != t.orgbuild || t2.orgword != t.orgword)
    __builtin_trap();
  // An empty item keeps its place as a kind without text; a kind with text keeps it.
  for (size_t i = 0; i < ctx->exttable.size() && i < table.size(); i++)
    if (ctx->exttable[i].key == 0 && table[i].key != 0) __builtin_trap();
  devscan_freeinfo(ctx);
  return 0;
}
