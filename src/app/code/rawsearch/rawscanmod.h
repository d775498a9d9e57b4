// The raw scan module (`trawscan_module`, module kind 0): walks every buffer the scan loop reads
// in 512-byte steps, opens a file at each confirmed start signature, ends open files at end
// markers, text ends, later starts and run ends, records runs of zero bytes in type 10 and puts
// everything it is sure of into the found-file lists of the raw table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/devscanmod.h"
#include "volumes/volscan.h"

namespace vorn {

struct rawinfo;
struct signrec;
struct rawscan_params;

constexpr int32_t kRawOpenMax = 8;             // files open at once
constexpr int64_t kRawOpenSpan = 1073741824;   // an open file is closed this far past its start
constexpr uint32_t kRawZeroRunMax = 0x70000000u;
constexpr int64_t kRawZeroWindow = 8388608;    // zero runs closer than this share a window
constexpr uint32_t kRawPartPending = 0x40000000u;  // partofs: the marker is still to be recorded
constexpr uint32_t kRawRecalcCmd = 1033;        // the module command that recalculates sizes

// The scan state of one type number.
struct ftstate {
  int64_t start = 0;
  uint32_t fid = 0;
  uint32_t partofs = 0;
  uint8_t open = 0, eofwait = 0, seqnext = 0;
  int32_t eofowner = 0;
  int64_t eofpending = 0;
};

class trawscan_module : public tdevscan_module {
 public:
  // Creates the module of a context that holds a raw table; it registers itself in the table.
  static trawscan_module* New(devscan_info* ctx);
  explicit trawscan_module(devscan_info* ctx);
  ~trawscan_module() override;

  int64_t memallocated(bool quick) override;
  int GetTitle(char16_t* buf, int cap) override;
  int GetVTitle(int32_t index, char16_t* buf, bool longform, int cap) override;
  int GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) override;
  int GetStatusText(int32_t index, int32_t column, char16_t* buf, int cap) override;
  void onvolumeschanged() override;
  bool onSetScanParams(bool apply, devscan_modparams* params) override;
  // When the scan is suspended or stopped: tells the user how many found entries memory refused
  // since the last report.
  void onDlgStop(bool stop, bool window, TPopStatusRec* progress) override;
  void onSetDevScanInfo() override;
  intptr_t onCmd(uint32_t command, intptr_t arg, bool flag) override;
  void onscanjump() override;
  void onflushlog() override;
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override;
  void update_volumes_sync(bool flag, TPopStatusRec* progress) override;
  int64_t log_elementsnum() override;
  bool store(logwriter& writer) override;
  bool load(TTextFileEx* reader, char* line) override;

  void blk_ftyp_reset(bool all);
  void currblkinfo_flush();
  void curemptyfid_flush();
  void flushblkeofs(int32_t newtype);
  void blk_flush_ftyp(int32_t type, int32_t index, bool withpart);
  void blk_efidupdate();
  // End-marker detection at the end of the n data bytes (the buffer holds avail bytes from
  // data): the marker's type or -1.
  int32_t gettypeof(const uint8_t* data, int32_t n, int64_t avail, int64_t& eofpos, bool& keep,
                    int64_t& size, int32_t zeros);

  int32_t firstshown = 11;
  int64_t lastend = 0;
  int64_t zerostart = 0, winstart = 0, beststart = 0;
  uint32_t zerolen = 0, winfirst = 0, bestlen = 0;
  uint8_t modchanged = 0;
  std::array<int16_t, kRawOpenMax> openlist{};
  int32_t opennum = 0;
  int32_t eofwaitnum = 0, eofpendingnum = 0;
  std::array<ftstate, 512> ft{};
  int32_t texttype = 0;
  int64_t droppedtold = 0;  // dropped found entries the user was told of
  // The signature settings the scan parameters edit (made on first use).
  std::unique_ptr<rawscan_params> params;

 private:
  rawinfo& ri() const;
  void record(int32_t type, uint32_t fid, int64_t position);
  void starts(int32_t t, uint8_t reliable, uint32_t newfid, int64_t B);
  void endmarkers(const uint8_t* scanbuf, const uint8_t* p, int64_t B);
  void textstep(const uint8_t* p, int64_t B);
  void unwatch(int32_t type);
  void watch(int32_t type);
  bool isopen(int32_t type) const { return ft[size_t(type)].open != 0; }
};

// Expert mode (the configuration's "master="), asked by the module for its rows; nil: off.
using rawscan_expertfn = bool (*)();
void rawscan_setexpertfn(rawscan_expertfn fn);
// Registers the raw module's constructor (with the raw table) and log-section test with the scan
// engine; false removes them.
void rawscan_registermodule(bool install);
// The module of a context, nil when it has none.
trawscan_module* rawscan_module(devscan_info* ctx);
// The module's record of signature settings for the scan parameters: a working copy of the
// context's settings unless the signature dialog left edits in it; nil without a module.
rawscan_params* rawscan_paramsof(devscan_info* ctx);

// Tests an end-marker signature record against the end of n data bytes.
bool eofsigntest(const rawinfo& ri, const signrec& r, const uint8_t* data, int32_t n);
// Length of the text at the start of a buffer, 0 when it is not text.
int32_t bufistext(const uint8_t* buf, int32_t length);
// Bytes up to and including the last non-zero byte of a 512-byte sector; its end position and
// its trailing zero count.
int32_t bufnzerosize(const uint8_t* sector, int64_t& endpos, int32_t& zeros, int64_t position);
// Reads an older plain found-file list (after its count and ";") of at most count entries;
// continuation lines come from next. The entries read.
int64_t rawscan_loadplainfids(std::string_view text, int64_t count,
                              std::vector<rawfoundfile>& out,
                              const std::function<bool(std::string&)>& next);
// Merges a run of zero bytes into type 10's list.
void ofstyp_addeofs(devscan_info* ctx, uint32_t length, int64_t position);

}  // namespace vorn
