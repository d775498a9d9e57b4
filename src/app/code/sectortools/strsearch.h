// The text and hex string search of the sector editor: the settings and history for the
// program's run, the search image (the pattern letter-case folded and repeated), and the search
// of a drive-data object from the cursor or over the whole object, forward or backward, in
// blocks with an overlap across their seams, optionally only at an offset inside each sector, or
// over a run of back-to-back occurrences to where it ends. Toolkit-free: the dialog lives in
// strsearch_ui.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/driverex_progress.h"
#include "volumes/drvdata.h"

namespace vorn {

constexpr int32_t kSearchPatternMax = 1026;
constexpr int32_t kSearchTextMax = 512;
constexpr int32_t kSearchImageMax = 65536;
constexpr int32_t kSearchHistoryMax = 32;
// The editor's search mask: bit 17 marks a text or hex search as the last search.
constexpr uint32_t kSearchMaskString = 0x20000;

struct strsearchsettings {
  int32_t length = 0;
  int32_t secofs = 0;
  int32_t repetitions = 0;
  uint8_t seekend = 0;
  uint8_t casesensitive = 0;
  uint8_t secofson = 0;
  uint8_t unicode = 0;
  uint8_t forward = 1;
  uint8_t fromcursor = 1;
  uint8_t hexsource = 0;
  uint32_t clipstamp = 0;
  uint8_t pattern[kSearchPatternMax] = {};
  char16_t text[kSearchTextMax + 1] = {};
};

struct strsearchhist {
  std::u16string text;
  int32_t length = 0;
  int32_t repetitions = 0;
  uint8_t casesensitive = 0;
  uint8_t unicode = 0;
  uint8_t hexsource = 0;
  std::vector<uint8_t> pattern;
};

// The program's settings, the history (most recent first) and the editor's search mask.
extern strsearchsettings searchstrrec;
extern std::vector<strsearchhist> searchstrhist;
extern uint32_t editorsearchmask;

// Puts the settings' string at the top of the history (an equal one moves up; the oldest goes
// when 32 are kept).
void searchstr_addstrrec(const strsearchsettings& s);

// The image's length T: length x repetitions for 2 or more repetitions, else length.
int64_t searchstr_imagelen(const strsearchsettings& s);
// Folds letter case in place: bytes by the current page, or with unicode the UTF-16 units that
// start at even offsets of the buffer (odd: at odd offsets); a last unit cut by the buffer's end
// stays as it is.
void searchstr_fold(uint8_t* data, int64_t size, bool unicode, bool oddunits);

// The last index of a byte among the first n bytes, -1 none.
int64_t indexbytebk(const uint8_t* data, uint8_t value, int64_t n);
// The first candidate position 0..candidates-1 at which the image of length len starts, -1
// none; the bytes up to candidates - 1 + len must be in the buffer. SearchstrBk: the last one.
int64_t Searchstr(const uint8_t* buffer, const uint8_t* image, int64_t candidates, int32_t len);
int64_t SearchstrBk(const uint8_t* buffer, const uint8_t* image, int64_t candidates, int32_t len);

// Results of drvobject_searchstr.
constexpr int32_t kStrNotFound = 1, kStrFound = 2, kStrNothing = 3, kStrStopped = 4;

// Reads count bytes at an object position (flags: the read_disk_data flag word); done is the
// count read.
using strsearchreader = std::function<logerror(int64_t position, uint32_t count, uint8_t* buffer,
                                               uint32_t& done, uint32_t flags)>;
// The search over an object of size bytes read through read, in blocks of blocksize (cut and
// rounded as the device's read length), from the cursor's byte position (-1 none).
int32_t strsearch_run(const strsearchreader& read, int64_t size, uint32_t sectorsize,
                      int64_t blocksize, int64_t cursor, const strsearchsettings& s,
                      TPopStatusRec* progress, int64_t& position);

// Searches the object for the settings' string; the position of a hit. The cursor is the
// record's current record and in-record offset. blocklimit (tests) caps the block length.
int32_t drvobject_searchstr(const drvdata& dd, const strsearchsettings& s,
                            TPopStatusRec* progress, int64_t& position, uint32_t blocklimit = 0);

}  // namespace vorn
