// The FAT module of the device scan: runs the FAT search's fragment detection on every block the
// scan reads, keeps the candidates in the device's FAT search state, tests them, and exports
// them as found volumes in "Main Results", "Additional Results" and "Rest Results"; its log
// section is the FAT search's "[fatscan]".
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "fat/fatscan.h"
#include "fat/fatscan_export.h"
#include "scan/devscanmod.h"

namespace vorn {

constexpr int32_t kFatModuleKind = kScanModuleFat;

class tfatscan_module : public tdevscan_module {
 public:
  explicit tfatscan_module(devscan_info* ctx);
  ~tfatscan_module() override;

  int64_t memallocated(bool quick) override;
  int GetTitle(char16_t* buf, int cap) override;
  int GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) override;
  int GetStatusText(int32_t index, int32_t column, char16_t* buf, int cap) override;
  bool onvolumeopen(int32_t index, uint8_t rowkind, uint8_t& handled) override;
  void onvolumeschanged() override;
  void onSetDevScanInfo() override;
  void onDlgUpdated() override;
  void onDlgStop(bool stop, bool window, TPopStatusRec* progress) override;
  void onrangechanged() override;
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override;
  void onVolumeFocused(int32_t, bool) override {}
  void update_volumes_sync(bool flag, TPopStatusRec* progress) override;
  int64_t log_elementsnum() override;
  bool store(logwriter& writer) override;
  bool load(TTextFileEx* reader, char* line) override;

  // Copies the scan context's device, range, position and progress into the search state.
  void updatefatinfo();
  // Exports candidate i, and again those of its siblings (fatscan_siblings) whose group or
  // quality it changed; true when the window took it.
  bool exportvolume(int32_t i);
  bool exportone(int32_t i);
  // The background test: up to six untested candidates with the most checks (with flag bit 5
  // also single-check ones), tested one per step.
  void fatscan_preparetask(int32_t taskstate, uint32_t flags);
  // One step: false when there is no further work (the task is then cleared).
  bool fatscan_taskiterate();
  void cleartask();

  struct task {
    std::vector<int32_t> indexes;  // candidates, most checks first
    size_t capacity = 0;
    size_t next = 0;
    bool aborted = false;
  } testtask;
  int64_t lasttaskpos = 0;  // the scanned counter when the last task ended

  fat_scan_info* state = nullptr;  // the device's search state, owned while the module exists
  uint32_t sectorsize = 512;

  // The unit flags of the scan buffer's fresh sectors (512-byte sectors only), made for the
  // context's dispatch `flagsdispatch` (0: none); the exFAT module uses them too, from another
  // thread while this module searches the same block: the dispatch is stored once the flags are
  // made, and they do not change until the next block.
  std::vector<uint8_t> blockflags;
  std::atomic<uint64_t> flagsdispatch{0};
  // The flags of the sectors read again into the search's buffer.
  std::vector<uint8_t> readflags;
  // The block flags when they were made for the context's current dispatch and cover units
  // sectors; else nil.
  const uint8_t* currentflags(size_t units) const;
};

// Registers the module's constructor and log-section test with the scan engine.
void fatscan_registermodule();

}  // namespace vorn
