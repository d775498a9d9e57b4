// The raw file-type table of a device's scan context (`rawinfo`): numbered file types with their
// options, titles and extensions, the signature and anchor tables that recognise a type at the
// start of a 512-byte block, the user's own signatures and display order, and per type the sorted
// list of found files with their size codes (`fid`).
//
// Type numbers: 3 to 10 end-marker types, 11 to 103 built-in types, 104 to 113 groups, 114 to 511
// user types. The record of type t is types[t - 3].
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "volumes/volscan.h"

namespace vorn {

struct devscan_info;
class trawscan_module;

constexpr int32_t kRawTypeFirst = 3, kRawTypeEnd = 512, kRawTypes = kRawTypeEnd - kRawTypeFirst;
constexpr int32_t kRawBuiltinFirst = 11, kRawGroupFirst = 104, kRawUserFirst = 114;
constexpr int32_t kRawGroupOther = 111, kRawGroupRemoved = 112, kRawGroupSpec = 113;
constexpr int32_t kRawTypeZero = 10;  // "." : runs of zero bytes
constexpr int32_t kRawSignsMax = 1024, kRawAnchorsMax = 1024, kRawCustSignsMax = 1024,
                  kRawSortedMax = 1022;
constexpr int32_t kRawFidsStep = 4096;
constexpr int32_t kRawDefExtMax = 5;

// fid: bit 30 clear: bytes; set: 4 KiB units, rounded up. Bit 31: a size the block scan measured.
constexpr uint32_t kFidUnits = 0x40000000u, kFidMeasured = 0x80000000u, kFidValue = 0x3FFFFFFFu,
                   kFidMax = 0x7FFFFFFFu;

// One file type.
struct ofstyp {
  std::vector<rawfoundfile> fids;  // found files sorted by position; third = the whole fid
  uint8_t isgroup = 0, disabled = 0, nofscalc = 0, istext = 0, dense = 0, container = 0,
          isimage = 0, isstream = 0, hdrsize = 0, noeofsize = 0, fidminsize = 0, unreliable = 0,
          chained = 0, chainalign = 0, seqfid = 0, eofcand = 0, noselfend = 0, eoftype = 0,
          auxmark = 0, eofnested = 0, eofoptional = 0;
  std::u16string title;   // empty: no title
  std::u16string defext;  // empty: none (the title serves)
  int32_t signofs = 0, scmxofs = 0, eofofs = 0, hdradd = 0, hdralign = 0, eoftyp = 0;
  std::u16string extlist;   // items separated by ',' (';' and '.' also accepted)
  uint8_t extflag = 0;
  std::u16string extlist2;  // registered with the flag set
  uint8_t changed = 0;      // a found file was added
  int32_t copiedcount = 0;  // the found files' count a settings copy carries (its list stays)

  int32_t fidsnum() const { return int32_t(fids.size()); }
};

// A signature as stored in the tables; its bytes and mask lie in the table's byte pool.
struct signrec {
  uint16_t type = 0;
  int32_t sig = 0;    // offset of the bytes in the pool
  int32_t minofs = 0, maxofs = 0, len = 0;
  int32_t mask = -1;  // offset of the mask bytes in the pool, -1: all 0xFF
  int32_t prefixlen = 0, run2start = 0, run2len = 0, mstart = 0, mend = 0;
  int32_t next = 0;  // the chained record (condition) in the same table, 0: none
  uint8_t cond = 0;  // 0 none, 1 [AND], 2 [AND NOT]
};

constexpr uint8_t kCondNone = 0, kCondAnd = 1, kCondAndNot = 2;

// A user-defined signature as the user gave it.
struct custsign {
  uint16_t type = 0;
  std::vector<uint8_t> sig;
  int32_t minofs = 0, maxofs = 0;
  std::vector<uint8_t> mask;  // empty: all 0xFF; else as long as sig
  uint8_t cond = 0;
};

// The type settings copied between a scan context and a working copy: they reach the type table
// only through records and recordsnum.
struct ftypsetts {
  ofstyp* records = nullptr;      // kRawTypes records, type t at t - 3
  int32_t* recordsnum = nullptr;  // typesnum
  std::vector<custsign> custsigns;
  std::vector<int32_t> sorted;  // display order of groups and types
  int32_t sortedgroupsend = 0;  // entries before the groups "Removed" and "Spec."
  std::array<uint8_t, kRawTypes> sigchanged{};
  int32_t opmask = 0;  // the last "ft_opmask=" value read

  ofstyp& rec(int32_t t) const { return records[t - kRawTypeFirst]; }
  int32_t typesnum() const { return *recordsnum; }
};

// A found file's size by a walk of its structure: the size, 0 when the walk failed, or
// kRawWalkContained for a part found inside another walked file of its kind.
struct rawwalk {
  int64_t position = 0;
  int64_t size = 0;
};
constexpr int64_t kRawNotWalked = -1, kRawWalkContained = -2;

struct rawinfo {
  std::array<ofstyp, kRawTypes> types;
  int32_t typesnum = 0;
  int64_t eofsfound = 0;
  int64_t dropped = 0;  // found entries a list could not take (memory refused)
  int64_t recalcmark = 0;

  std::array<signrec, kRawSignsMax> eofsigns;
  int32_t eofsignsnum = 0, eofsignsandnum = 0;
  std::array<signrec, kRawSignsMax> signs;
  int32_t signsnum = 0, signsandnum = 0;
  std::vector<uint8_t> pool;  // bytes and masks of the stored signatures

  int32_t lastsigntype = -1;
  uint8_t lastwasanchor = 0;
  int32_t lastsignidx = -1;
  int32_t lasteoftype = -1, lasteofidx = -1;

  std::array<uint32_t, kRawAnchorsMax> anchorkeys{};
  std::array<int32_t, kRawAnchorsMax> anchortypes{};
  std::array<int32_t, kRawAnchorsMax> anchormore{};
  int32_t anchors4num = 0, anchors3num = 0;
  // Lookup of a key's run: open addressing, (key, first index + 1); rebuilt on every insertion.
  struct anchorslot {
    uint32_t key = 0;
    int32_t first = 0;  // 0: empty
  };
  std::array<anchorslot, 4 * kRawAnchorsMax> anchorindex4{}, anchorindex3{};
  // One bit per value of an anchor key's first two bytes: a block whose first two bytes have no
  // bit has no anchor, and the lookups are skipped.
  std::array<uint64_t, 65536 / 64> anchorpairs{};

  // The records without anchor (signs[0, signsnum)) by the first byte each must hold at its single
  // offset: a block tests only the records whose byte it holds there, and the others (a range of
  // offsets, a masked first byte, past the offsets kept) always. Sets are bit sets of record
  // indices, words 64-bit words each; a block's candidates are tested in table order, so the
  // first match is the one of the plain walk over every record.
  struct signindex {
    static constexpr size_t kOffsetsMax = 16;
    int32_t count = 0;  // records indexed; matching walks every record when it is not signsnum
    int32_t words = 0;
    std::vector<int32_t> offsets;
    std::vector<uint64_t> sets;    // per offset, 256 sets (one per byte value)
    std::vector<uint64_t> always;  // one set
  };
  signindex signidx;

  trawscan_module* module = nullptr;  // the context's raw scan module (it sets and clears this)
  int32_t exportedtypes = 0;
  uint8_t recalcchanged = 0;
  uint8_t keepextcount = 0;  // a scan parameter keeps the extension table's count at a reset
  uint8_t keepexttable = 0;  // the next reset of the raw information keeps the extension table

  ftypsetts setts;

  // Per type (t at t - 3), sorted by position: the sizes the structure walks gave.
  std::array<std::vector<rawwalk>, kRawTypes> walked;

  // The cursors of one pass of the ZIP test over the "zip" files (ofstyp_zip_toskip).
  std::array<int32_t, kRawTypeEnd> zipcursors{};
  int32_t zipcursorat = -1;

  rawinfo();
  rawinfo(const rawinfo&) = delete;
  rawinfo& operator=(const rawinfo&) = delete;

  ofstyp& rec(int32_t t) { return types[size_t(t - kRawTypeFirst)]; }
  const ofstyp& rec(int32_t t) const { return types[size_t(t - kRawTypeFirst)]; }
  const uint8_t* bytes(int32_t ofs) const { return pool.data() + ofs; }
};

inline bool rawtype_valid(int32_t t) { return t >= kRawTypeFirst && t < kRawTypeEnd; }

// The context's raw table, nil when it has none.
rawinfo* devscan_raw(devscan_info* ctx);

// ---- Size codes ----
uint32_t ofstyp_fsizetofid(int64_t size);
int64_t ofstyp_fidtofsize(uint32_t fid);

// ---- Building and resetting ----
// Builds the raw table of a context: types, signatures, display order, counters.
void devscan_addrawinfo(devscan_info* ctx);
// Empties the signature and anchor tables and rebuilds them with devscan_addftypes.
void rawscan_resetsignatures(devscan_info* ctx);
// Writes the built-in table and adds the built-in and the user signatures (rawscan_builtin.cpp).
void devscan_addftypes(devscan_info* ctx);
// Frees every type's found list and zeroes all records.
void devscan_clearofstyps(ofstyp* types, int32_t* typesnum);

// ---- Signatures ----
int32_t ofstyps_addsign(devscan_info* ctx, int32_t type, const uint8_t* sig, int32_t len,
                        const uint8_t* mask);
// Adds a signature: condition 0/1/2, an explicit four-byte anchor or nil, its bytes, the range of
// start offsets, the length (-1: up to the first zero byte) and the mask or nil. The index in
// signs, or -1 (always for end-marker types).
int32_t ofstyps_addsignex(devscan_info* ctx, int32_t type, uint8_t cond, const uint8_t* anchor,
                          const uint8_t* sig, int32_t minofs, int32_t maxofs, int32_t len,
                          const uint8_t* mask);
// Adds an anchor of 3 or 4 bytes (key: the bytes little-endian): the index, or -1 when full.
int32_t ofstyps_adddwsign(devscan_info* ctx, int32_t type, uint32_t key, int32_t keylen);
// Empties the anchor and record lookups (with the tables they index).
void rawscan_clearsignindex(rawinfo& ri);
// Whether record r of signs (with its chain) matches the n bytes at buf.
bool rawscan_signtest(const rawinfo& ri, const signrec& r, const uint8_t* buf, int32_t n);
// The type the signatures give for a buffer at a block start (-1: none): anchors, then the
// records without anchor in the order added.
int32_t rawscan_matchsign(const rawinfo& ri, const uint8_t* buf, int32_t n);

// ---- Extensions ----
int32_t ofstyps_adddwext(devscan_info* ctx, int32_t type, uint32_t key, uint8_t flag);
int32_t ofstyps_addextC_ex(devscan_info* ctx, int32_t type, const char16_t* ext, uint8_t flag,
                           int32_t count);
int32_t ofstyps_addextC(devscan_info* ctx, int32_t type, const char16_t* ext);
// Registers every item of a list: an item ends at the first '.', ',' or ';'.
void ofstyps_addextCarr(devscan_info* ctx, int32_t type, std::u16string_view list, uint8_t flag);
// The first item of a list, cut at the first separator and at five characters.
std::u16string rawscan_firstext(std::u16string_view list);
// The extension text shown for a type; without a buffer 1 when there is text, else 0.
int rawscan_getextlisttext(const ofstyp& rec, char16_t* buf, int size);

// ---- Types by title, display order ----
int32_t ofstyp_getftypbytit_(const ftypsetts& s, std::u16string_view title);
// Finds a type by title; with create makes a new one (a group until the caller fills it). The
// type or 0; found tells which.
int32_t ofstyp_getftypbytitex(const ftypsetts& s, std::u16string_view title, bool create,
                              bool& found);
int32_t ofstyp_ftypalloc(const ftypsetts& s, std::u16string_view title);
bool ofstyps_isftypdisabled(const ftypsetts& s, int32_t type);
int32_t ofstyp_addsorted(ftypsetts& s, int32_t group, int32_t type);
void ofstyp_addsorted_rest(ftypsetts& s);
void ofstyp_remove_ftypsignatures(ftypsetts& s, int32_t type);
bool rawscan_ifnewftyps(const ftypsetts& oldset, const ftypsetts& newset);
void rawscan_copyftypsetts(ftypsetts& target, ftypsetts& source, bool move, bool replace,
                           bool counts);
void rawscan_clearcustsetts(ftypsetts& s);

// ---- Found files ----
int32_t ofstyp_getinsindx(const ofstyp& rec, int32_t low, int32_t high, int64_t position);
int32_t ofstypeof_getinsindx(const ofstyp& rec, int32_t low, int32_t high, uint32_t fid,
                             int64_t position);
int32_t ofstyp_add(devscan_info* ctx, ofstyp& rec, uint32_t fid, int64_t position);
void _ofstyp_add_atindx(devscan_info* ctx, ofstyp& rec, int32_t index, uint32_t fid,
                        int64_t position);
// The extension a found file of the type is named with: the default extension, else the title up
// to its first character that is no letter or digit (at most five); empty: none.
std::u16string_view ofstyp_fileext(const ofstyp& r);
// The extension of the found file that starts exactly at a position; empty: none.
std::u16string_view ofstyp_deffileext(devscan_info* ctx, int64_t position);
int32_t ofstyp_at(devscan_info* ctx, int32_t extindex, int64_t position);
// Whether a scan-log line opens the raw section ("[rawscan]"): the name, or nil.
const char* rawscan_isloadsection(const char* line);

// ---- Confirmation and sizes (rawscan_confirm.cpp, rawscan_size.cpp) ----
// The type a block proposes, confirmed for its format, with the size code its header gives
// (0: unknown) and whether a start of it ends the file before; -1 when no type is confirmed.
// The buffer holds the block and what follows it in memory; position is the block's.
int32_t ofstyps_getftyp(devscan_info* ctx, const uint8_t* buf, int32_t length, uint8_t& reliable,
                        uint32_t& fid, int64_t position);
int32_t exe_ftyp(const uint8_t* buf, int32_t length);
int32_t docxu_ftyp(const uint8_t* buf, int32_t length);
uint32_t docu_fid(const uint8_t* buf, int32_t length);
int32_t docroot_fid(const uint8_t* buf, int32_t length);
uint32_t mpeg_old_fid(const uint8_t* buf, int32_t length);
uint32_t mpeg_Pack_fid(const uint8_t* buf, int32_t length, bool mpeg2);
bool jpeg_known(const uint8_t* at6, int32_t left);
uint32_t mp3_nid3_fid(const uint8_t* buf, int32_t length, uint8_t& reliable);
bool ofstyp_maycontain(devscan_info* ctx, int32_t outer, int32_t inner);
bool ofstyp_eofmayafter(devscan_info* ctx, int32_t marker, int32_t start);
int64_t ofs_addmask(const ofstyp& r, int64_t position);
// The size of entry index of a type (0: unknown), its end flag (an end-marker type, 0, -1 no
// marker found, -2 another file starts inside the header's size) and the position from which
// the next file may start (written when known). limit: 0 or a position sizes do not pass.
int64_t ofstyp_getfsize(devscan_info* ctx, int32_t type, int32_t index, int64_t limit,
                        int32_t& flag, int64_t* nextstart);
void ofstyps_recalcfsizes(devscan_info* ctx);

// ---- Sizes by structure walks (rawscan_walk.cpp) ----
// A window over the bytes [start, limit) of the device, read through readfn (the bytes read).
class rawwalkreader {
 public:
  using readfn = std::function<int64_t(int64_t at, uint8_t* buf, int64_t n)>;
  rawwalkreader(readfn fn, int64_t first, int64_t end) : read(std::move(fn)), start(first), limit(end) {}
  int64_t size() const { return limit > start ? limit - start : 0; }
  // n bytes (at most 64 KiB) at an offset from the start; empty when they are not all there.
  std::span<const uint8_t> at(int64_t off, int64_t n);
  // Up to want bytes at an offset, as many as one read holds; empty at the end.
  std::span<const uint8_t> span(int64_t off, int64_t want);

 private:
  bool fill(int64_t abs);
  readfn read;
  int64_t start, limit;
  std::vector<uint8_t> win;
  int64_t winpos = 0, winlen = 0;
};
// The size a walk of a type's structure gives for the file at the reader's start; 0 when the
// walk fails or finds no end within the reach.
int64_t rawscan_walksize(int32_t type, rawwalkreader& rd);
// Walks the found files of the walkable types not walked yet (reading the device), up to the next
// found start that ends each one.
void ofstyps_walksizes(devscan_info* ctx);
// The walked size of the found file of a type at a position: kRawNotWalked, 0 (the walk failed),
// kRawWalkContained or the size.
int64_t rawscan_walked(const rawinfo& ri, int32_t type, int64_t position);
void ofstyp_eofzip_recalcfsizes(devscan_info* ctx, ofstyp& r);
void ofstyp_docu_recalc(devscan_info* ctx, ofstyp& doc);
// Whether entry index of "zip" lies inside an archive of the ZIP family found before it; cursors:
// one per type number, kept by the caller across calls in position order, starting at 0.
bool ofstyp_zip_toskip(devscan_info* ctx, int32_t index, int32_t flag, int32_t* cursors,
                       int64_t limit);

}  // namespace vorn
