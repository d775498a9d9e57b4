// Packed values of the scan log: a list of tuples of 1 to 17 signed 64-bit values written as one
// key line (continued over physical lines of about 80 characters with a backslash), and its
// reader. Neighbouring tuples are coded as steps and repeats of the values before them, and
// repeated tuple texts as references, so lists of millions of records stay small.
//
// Line: key, optional marker, '"', header, tuples, '"'. The header is the decimal tuple count
// and ';'; in indexed form (the first value of each tuple is an element index) the header is
// only ';' and the tuples end with ';' and the decimal count of tuples written.
//
// The reader treats the text as hostile: counts are capped before anything is sized by them,
// references stay within their physical line and never expand text that is itself a replay,
// replays stop at the header count (normal form) or a total cap (indexed form), and every value
// is computed with wrapping 64-bit arithmetic.
//
// Also the fixed layouts on these lines that the context writes: 32-bit arrays and the
// extension list. Part of the scan base.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "scan/clustyps.h"

namespace vorn {

class logwriter;
struct TTextFileEx;
struct devscan_info;
class FmtArgs;

constexpr int32_t kLogValuesMax = 17;            // values per tuple, the index included
constexpr int64_t kLogCountMax = int64_t(1) << 26;  // header counts above this are refused
constexpr int32_t kLogLineBreak = 80;            // a physical line ends at a tuple boundary here
constexpr int32_t kLogKeyMax = 128;

// The writer's tuples. Normal form: fills values[0..n) of element `element` (sub is 0); the
// answer is ignored. Indexed form: sub -1 asks for element's number of sub-elements (the answer),
// otherwise fills sub-element `sub`'s n values (the index not included).
using log_getter = std::function<int64_t(int64_t element, int32_t sub, int64_t* values)>;
// The reader's tuples. Normal form: values[0..n) and the tuple's number; false stops reading.
// Indexed form: the values after the index, and the index (-1 once at the closing ';').
using log_putter = std::function<bool(const int64_t* values, int64_t number)>;

// Writes one packed line: key (formatted with keyargs, at most 128 characters), second key, the
// header and count tuples of n values. A second key containing '%' selects, when the key is nil
// or compatibility is on, one line per element (key formatted with the element's number, values
// in the compatible form; never in indexed form); any other second key is a marker appended to
// the key unless compatibility is on. True when every line was written.
bool log_storevalues(logwriter& writer, const char16_t* key, const FmtArgs* keyargs,
                     const char16_t* secondkey, int64_t count, bool indexed, int32_t n,
                     const log_getter& get);

// Reads one packed list from text (inside line, which the reader refills for continuation lines)
// with n values per tuple. indexlimit != 0 selects the indexed form with indexes below it; lead
// != 0 is the marker expected first (a list without it is read in the older form, absolute
// values decimal or "0x"); maxtuples caps the tuples of an indexed list (0: a default from
// indexlimit). The number of tuples delivered (indexed form: decoded), or -1 when the header or
// n is refused.
int64_t log_loadvalues(TTextFileEx* reader, char* line, const char* text, const log_putter& put,
                       int32_t n, int64_t indexlimit, char lead, int64_t maxtuples = 0);
// The element count of a packed list's header (an optional lead character skipped); -1 when
// there is none or it is above kLogCountMax.
int64_t log_getvaluesnum(const char* text, char lead);

// ---- Number helpers ----
// A 32-bit value in lower-case hex without leading zeros (at least one digit), or with exactly 8
// digits when pad is set; the characters written.
int puti32ex(char* dst, uint32_t v, bool pad);
int puti32(char* dst, uint32_t v);
// The high part (when not 0) and the low part in 8 digits.
int puti64(char* dst, uint64_t v);
// Up to 8 (getint32) or 16 (getint64) hex digits at *p, advancing it. getint32: -1 when there is
// no digit or more than 8; getint64: ok false when more than 16, 0 for no digit.
int64_t getint32(const char*& p);
uint64_t getint64(const char*& p, bool& ok);
// One number in the decimal or "0x" form; ok false when none.
int64_t getint64old(const char*& p, bool& ok);

// ---- Fixed layouts ----
// key"count;e0,e1,...," with "0x%X," (hex) or "%u," per element, continued with a backslash
// after 80 characters.
bool devscan_storedwordarr(logwriter& writer, const char* key, const uint32_t* values,
                           int32_t count, bool hex);
// Reads such a line when it begins with key: at most `capacity` elements, the rest zero-filled.
// True when the key matched.
bool devscan_loaddwordarr(devscan_info* ctx, const char* key, uint32_t* values, int32_t capacity,
                          char* line);
// "extarr=" with the extensions of the context's extension table.
bool devscan_storeextarr(logwriter& writer, const devscan_info* ctx);
// Reads an "extarr=" line: registers each extension and records its table index + 1 in the
// context's load map. True when the line was an "extarr=" line.
bool devscan_loadextarr(devscan_info* ctx, char* line);

// ---- Layouts of the volume-start calculation's tables ----
// Start records: key"count;0x<position>:<cluster size>:<parameter>:<support count>:<all>:<live>:
// <consistent>,...". The reader appends at most `max` records (without supporting elements),
// raises bestall and bestlive to their largest support and answers the records read, -1 when
// the text after the key is no such list.
bool devscan_storeblkstarts(logwriter& writer, const char* key, const std::vector<blkstart>& starts);
int32_t devscan_loadblkstarts(devscan_info* ctx, const char* text, char* line,
                              std::vector<blkstart>& out, int64_t max, uint32_t& bestall,
                              uint32_t& bestlive);
// Every group block with start records as a "blkv[<first block>]=" line of its starts.
bool devscan_storeGblkStarts(logwriter& writer, const clustyps& s);
int64_t devscan_GblkStarts_log_elementsnum(const clustyps& s);
// Reads a "blkv[...]=" line: the group of that block (a block at or beyond `blocks`, the scan
// range's block count, is refused) is created, gets the starts, is marked set and takes the
// largest supports. True when the line was such a line.
bool clustyps_loadGblkStarts(devscan_info* ctx, clustyps& s, char* line, int64_t blocks);

// A cluster-type array: key"!" and a packed line of (cluster, size word, kind); with
// `devscan_logcompat2` the older plain layout. The reader maps extension kinds through the
// context's load map (an unmapped kind drops the element) and adds each element. True when the
// line began with the key.
bool devscan_storeclustyps(logwriter& writer, const char* key, const clustyp_array& a);
bool devscan_loadclustyps(devscan_info* ctx, const char* key, char* line, clustyp_array& a);
// Several arrays: "<key>=" with one indexed packed line of (array, cluster, size word, kind); with
// `devscan_logcompat2` one plain "<key>[<array>]=" line per non-empty array. The reader hands
// each completed array with its number (below `maxarrays`) to `done`. True when the line was one
// of these.
bool devscan_storeclustypsmult(logwriter& writer, const char* key,
                               const std::vector<const clustyp_array*>& arrays);
bool devscan_loadclustypsmult(devscan_info* ctx, const char* key, char* line, int64_t maxarrays,
                              const std::function<void(int64_t index, clustyp_array& a)>& done);

}  // namespace vorn
