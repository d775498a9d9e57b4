// The data of the recovery and file-search parameters dialog and the conversions between it and
// a parameters record: what the dialog shows for a record, what the user's choices make of it,
// the dates of the date filter and the checks that keep the dialog open. The dialog itself
// (volumes' window library) only moves these records in and out of its controls.
#pragma once

#include <cstdint>

#include "volumes/rcvparams.h"

namespace vorn {

// A date of the date filter; all zero means no date.
struct rdate {
  uint32_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  friend bool operator==(const rdate&, const rdate&) = default;
};

// The first four fields of both layouts.
struct rcvdlgfirst {
  uint32_t source = 0;      // the source group (1 may stand for the current directory)
  uint32_t options = 0;     // bit 0 marked only
  uint32_t categories = 0;  // the category bar: rmask bits
  uint32_t streams = 0;     // bit 0 alternate streams
};

// The name filter and the three ranges.
struct rcvfilterdata {
  uint32_t nameon = 0;
  char16_t* mask = nullptr;  // kMaskBufMax characters
  uint32_t sizeon = 0;
  int64_t sizefrom = 0, sizeto = 0;
  uint32_t dateon = 0;
  rdate datefrom, dateto;
  uint32_t idon = 0;
  int64_t idfrom = 0, idto = 0;
};

// Recovery mode ("Source and Destination", "Filters", "Options").
struct rcvdlgparams {
  rcvdlgfirst first;
  char16_t* sourcename = nullptr;   // read-only, 256 characters
  char16_t* destination = nullptr;  // kMaskBufMax characters
  rcvfilterdata filters;
  uint32_t directories = 0;  // "process only directories with files"
  uint32_t keepmarks = 0;    // "keep selection marks for excluded items"
  uint32_t report = 0;
  uint32_t split = 0;
  int64_t blocksize = 0;
  uint32_t permissions = 0;
  uint32_t owner = 0;
  uint32_t encrypted = 0;  // 0 separate streams, 1 backup format, 2 NTFS encrypted file
  rcvparams* record = nullptr;
  uint32_t reserved[2] = {};
  uint8_t streamsavail = 0;
};

// Search mode ("Choose files", "Additional").
constexpr uint32_t kActionList = 0, kActionMark = 1, kActionUnmark = 2;
struct fsrcdlgparams {
  rcvdlgfirst first;
  uint32_t action = kActionList;
  rcvfilterdata filters;
  uint32_t specialdirs = 0;
  uint32_t dirnames = 0;
  uint32_t thread = 0;
  rcvparams* record = nullptr;
};

void rdate_from_filetime(rdate& out, int64_t filetime);
// The date at 00:00, or with endofday at 24:00 less one unit; an all-zero date gives 0. False
// when the date does not convert.
bool rdate_to_filetime(const rdate& date, bool endofday, int64_t& filetime);

// Record to dialog; action may be nil. A date filter that is off with no dates proposes
// 1 January of this year to today.
void fsrcparams_to_dlgparams(rcvparams& params, rcvdlgfirst& first, uint32_t* action,
                             rcvfilterdata& filters);
// Dialog to record; storedefaults keeps the active bounds and the mask in the manager's search
// parameters (and outside recovery mode the search options).
void fdlgparams_to_srcparams(const rcvdlgfirst& first, const rcvfilterdata& filters,
                             rcvparams& params, bool storedefaults);
void rcvparams_to_dlgparams(rcvparams& params, char16_t* destination, rcvdlgparams& out);
void rcvdlgparams_to_params(const rcvdlgparams& data, rcvparams& params, bool storedefaults);
// The search-mode choices of the second page and the action, after OK.
void fsrcdlgparams_apply(const fsrcdlgparams& data, rcvparams& params);

// The checks that keep the dialog open: the page and the field that failed.
constexpr int32_t kRcvPageSource = 0, kRcvPageFilters = 1, kRcvPageOptions = 2;
enum class rcvdlgfield : int32_t { none, sizefrom, sizeto, datefrom, dateto, idfrom, idto, blocksize };
struct rcvdlgcheck {
  bool ok = true;
  int32_t page = 0;
  rcvdlgfield field = rcvdlgfield::none;
};
// Each active range: its bounds valid and "to" (when positive) not below "from".
rcvdlgcheck rcvdlg_validfilters(const rcvfilterdata& filters);
// The filters, then (recovery mode, when asked) a positive block size while splitting.
rcvdlgcheck rcvdlg_validdata(const rcvfilterdata& filters, const rcvdlgparams* recovery,
                             bool checksplit);

}  // namespace vorn
