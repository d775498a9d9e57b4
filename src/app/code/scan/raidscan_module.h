// The RAID calculation as a scan module (kind 6): it prepares the candidate table for the RAID
// set under calculation, scores every buffer of member rows the scan reads, exports the ranked
// configurations as found volumes, keeps its parameters and results in the "[raidscan]" log
// section, and turns a chosen row into a RAID description the device layer opens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scan/devscanmod.h"
#include "scan/raidscan_calc.h"

namespace vorn {

struct device;
struct raidparams;

// A parameter record handed through the scan preparation.
struct raidscan_modparams : devscan_modparams {
  raidscan_params params;
};

// The largest row the calculation reads at once (members x read stripe).
constexpr uint64_t kRaidScanRowMax = uint64_t(256) << 20;
// Configuration tables above this many entries are refused (36 bytes per entry, twice, within
// 2 GiB).
constexpr int64_t kRaidScanConfigsMax = (int64_t(2147483647) / 36) / 2;

class traidscan_module : public tdevscan_module {
 public:
  explicit traidscan_module(devscan_info* ctx);
  ~traidscan_module() override;

  int64_t memallocated(bool quick) override;
  int GetTitle(char16_t* buf, int cap) override;
  int GetVTitle(int32_t index, char16_t* buf, bool longform, int cap) override;
  int GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) override;
  void onvolumeschanged() override;
  bool onSetScanParams(bool apply, devscan_modparams* params) override;
  void onSetDevScanInfo() override;
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override;
  void update_volumes_sync(bool flag, TPopStatusRec* progress) override;
  int64_t log_elementsnum() override;
  bool store(logwriter& writer) override;
  bool load(TTextFileEx* reader, char* line) override;

  // Builds the configurations when not prepared; true when they exist.
  bool modparamsprepare();

  raidscan_calc calc;
  bool prepared = false;
  int64_t configlimit = kRaidScanConfigsMax;  // larger tables are refused
  int64_t testnum = 0;  // buffers evaluated
  // Configurations read from the log, merged at the next preparation; plain: read from
  // "conf[n]=" lines (they are listed in line order).
  std::vector<raidscan_config> loaded;
  bool loadedplain = false;
};

// True when the log line begins the module's section.
bool raidscan_isloadsection(const char* line);

// Applies the parameter dialog's corrections (number of disks, levels, stripes, delays, offset
// step, sample size, fixed order) for a set of `members` usable members; true when anything
// changed. Saved and loaded records pass it before use.
// checkorder false leaves the order bytes alone (the dialog reads them from its text).
bool raidscan_correctparams(raidscan_params& p, int32_t members, uint32_t sectorsize,
                            bool checkorder = true);

// What the parameter dialog does after OK: accept, show again (on the first page or on the
// "Additional" page, after correcting the record), refuse the count (3087) or ask about it
// (3086).
enum class raidscan_dlgstep { accept, showmain, showadditional, toomany, askmany };
// Reads a fixed-order text into the record: numbers separated by CR, LF, ',', blank or tab; a
// number outside 0 .. members - 1 is a missing disk. Answers showadditional when the text had no
// number (the default order is filled), a count other than disks, or a member twice.
raidscan_dlgstep raidscan_readorder(const std::u16string& text, raidscan_params& p,
                                    const raidparams& set);
// The configurations the record asks for (levels x stripes x delays x orders x shifts), in 64
// bits; stripes receives the count of stripe sizes. 0 when a factor is impossible.
uint64_t raidscan_configcount(const raidscan_params& p, int32_t usable, uint32_t sectorsize,
                              uint64_t& stripes);
// The dialog's checks after OK, in order: the corrections, the order text, the count.
raidscan_dlgstep raidscan_dlgcheck(raidscan_params& p, const raidparams& set,
                                   const std::u16string& ordertext, bool countconfirmed);
// Acceptance: a record new on entry drops the set's missing members; the read stripe is set.
void raidscan_dlgaccept(raidparams& set, const raidscan_params& p, bool wasnew);

// The read stripe in sectors: the smallest power of two whose row fills the double buffer and
// whose part holds twice the longest run of one disk, bounded by kRaidScanRowMax per row.
uint32_t raidscan_suitstripesize(int32_t members, uint32_t sectorsize, const raidscan_params& p);
// Stores the read stripe (and the sector size) in the set's description.
void raidscan_updateraidparams(device* dev);
// Sectors per scan block of a set under calculation, 0 for another device.
int32_t raidscan_defspblock(device* dev);

// The RAID description of row `row` of the module's results; false (out released) when the row
// is no layout or the description cannot be built.
bool raidscan_getraidparams(traidscan_module* module, int32_t row, raidparams& out);

// A fresh, zeroed parameter record (the devices layer attaches it to a loaded set).
std::shared_ptr<raidscan_params> raidscan_newcalcparams();
// Attaches default parameters to a set under calculation (kept when it has some) and sets its
// read stripe; false when the set has fewer than 2 or more than 32 usable members.
bool raidscan_attachparams(raidparams& set);

// A copy of the set's calculation parameters for the scan preparation, nil when it has none; it
// lives until the next copy is made or the module is unregistered.
raidscan_modparams* raidscan_pendingparams(device* dev);

// Registers the module for kind 6 and installs the calculation's hooks of the scan preparation
// and the devices layer (install false removes them).
void raidscan_registermodule(bool install = true);

}  // namespace vorn
