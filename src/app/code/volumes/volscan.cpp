// The scan services' default answers: no scan context, nothing found, nothing scanned.
#include "volumes/volscan.h"

namespace vorn {
namespace {

// Answers scan queries while no scan engine is installed, so the volume code can ask without
// checking for one. vscan() returns the installed services, or this object while the pointer is
// null. The defaults also set the output arguments that carry a result, such as a status, a range
// or a text, so that a caller does not read stale values.
volscan defaultscan;
volscan* installed = nullptr;

}  // namespace

bool volscan::hasscancontext(device*) { return false; }
int64_t volscan::rawfilecount(device*) { return 0; }
bool volscan::rawresultspresent(device*) { return false; }
std::vector<int32_t> volscan::rawdisplayorder(device*) { return {}; }
bool volscan::rawtype(device*, int32_t, rawtypeinfo&) { return false; }
// Not found is -1 because 0 could be a real index.
int32_t volscan::clustyps_getiext(device*, const char16_t*, int32_t, bool) { return -1; }
int32_t volscan::ofstyp_at(device*, int32_t, int64_t) { return 0; }
int volscan::ofstyp_deffileext(device*, int64_t, char16_t* ext, int max) {
  // max leaves out the terminator, so even max 0 has room for this one character; a negative max
  // writes nothing.
  if (ext && max >= 0) ext[0] = 0;
  return 0;
}

int64_t volscan::ofstyp_getfsize(device*, int32_t, int32_t, int64_t, int32_t& status, int64_t*) {
  // The status tells a missing size rule apart from a real size of 0. The last argument is left
  // untouched.
  status = kRawSizeNoRule;
  return 0;
}

bool volscan::ofstyps_isftypdisabled(device*, int32_t) { return false; }
bool volscan::ofstyp_zip_toskip(device*, int32_t, int32_t, int64_t) { return false; }

int volscan::rawscan_getextlisttext(device*, int32_t, char16_t* dst, int max) {
  if (dst && max >= 0) dst[0] = 0;
  return 0;
}

tdevscan_module* volscan::dev_getscanmodule(device*, int32_t) { return nullptr; }
bool volscan::devscan_area(device*, int64_t& start, int64_t& end) {
  start = end = 0;
  return false;
}
bool volscan::devscan_rangecompleted(device*, uint32_t, int64_t, int64_t) { return false; }
bool volscan::devscan_rangescanning(device*, uint32_t, int64_t, int64_t) { return false; }
int32_t volscan::devscan_rangescannedperc(device*, uint32_t, int64_t, int64_t) { return 0; }
void volscan::devscan_post(device*, uint32_t, int32_t, int64_t, int64_t, const char16_t*,
                           int32_t) {}
int32_t volscan::devscan_getclustypstartindx(device*, int64_t, int64_t, int64_t) { return -1; }
void volscan::onclustypdlg(tdevscan_module*, fsblocksrequest&) {}
void volscan::clustyps_getfsblks(device*, fsblocksrec& record, const fsblocksrequest&) {
  // Empties the blocks and the selection but keeps the record's module, flags and arr.
  record.clear();
}

int64_t volscan::clustyps_fsblkindx(const fsblocksrec& record, int32_t index, bool& selected) {
  selected = false;
  // The range check comes before the cast, which would turn a negative index into a huge one. With
  // three blocks, index 2 gives the last block, while 3 and -1 give -1.
  return index >= 0 && index < record.count() ? record.blocks[size_t(index)] : -1;
}

int volscan::clustypview_gettext(const fsblocksrec&, int32_t, uint32_t, char16_t* out, int max) {
  if (out && max >= 0) out[0] = 0;
  return 0;
}

int64_t volscan::clustyp_getvalue(tdevscan_module*, const fsblocksrec&, int32_t, int32_t) {
  return 0;
}

bool volscan::devscan_volfsblocksdlg(TWindow*, fsblocksrec&) { return false; }
// 0 counts as refused, since only 1 means an accepted selection.
int32_t volscan::devscan_volfsblocksdlgex(TUIObjectCtrl*, fsblocksrec&) { return 0; }

volscan& vscan() { return installed ? *installed : defaultscan; }

// Ownership stays with the caller: the replaced services are returned, not deleted, and null
// brings the default back.
volscan* volscan_install(volscan* services) {
  volscan* old = installed;
  installed = services;
  return old;
}

}  // namespace vorn
