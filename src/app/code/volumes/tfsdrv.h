// The file-system driver: the stateless entry point of one file-system kind, kept in the
// application's driver table. It recognises boot sectors, holds and compares volume parameters,
// opens volumes and names its scan module.
//
// Rules for drivers: derive from `tfsdrv`, point `params` at the driver's own parameter block
// (a type derived from `fsinitparams`) and set `paramsize`; the operations the base answers with
// "none" are each driver's to provide.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace vorn {

struct device;
struct fsbootrecog;
class tvolume;
class TWindow;
class tdevscan_module;

// The base of every driver's parameter block; the layout of each belongs to its file system.
struct fsinitparams {
  virtual ~fsinitparams() = default;
};

class tfsdrv {
 public:
  tfsdrv() = default;  // Init
  tfsdrv(const tfsdrv&) = delete;
  tfsdrv& operator=(const tfsdrv&) = delete;
  virtual ~tfsdrv() = default;

  // Whether the block was taken from a backup boot sector.
  virtual bool initparams_isbootbackup(const fsinitparams* p);
  virtual bool initparams_thesame(const fsinitparams* a, const fsinitparams* b, bool strict);
  virtual void initparams_update(fsinitparams* p, bool resize, bool setprimary, bool setcopy,
                                 int64_t value, uint8_t grade);
  // The volume label's length in characters, -1 when there is none.
  virtual int getvollabel(device* dev, const fsinitparams* p, char16_t* label, int capacity,
                          uint32_t ioflags, bool& aborted, int32_t owner);
  // Fills a block from a boot sector; the base does nothing.
  virtual void setinitparams(std::span<const uint8_t> boot, fsinitparams* p);
  virtual bool setinitparamsex(device* dev, uint32_t viewtype, int64_t position, fsinitparams* p);
  // Grades a block against the device (`testtype`); the base answers 0, not tested.
  virtual uint8_t initparams_testfs(device* dev, fsinitparams* p, bool testmain, bool testcopy,
                                    fsinitparams* alternative, uint32_t ioflags, bool& aborted,
                                    int32_t owner);
  virtual bool recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize,
                              fsbootrecog& out, bool primary, int64_t position);
  // Completes a block, asking the user when ask is set.
  virtual bool open_volume_params(TWindow* owner, bool ask, device* dev, fsinitparams* p,
                                  uint8_t& changed);
  // The opened volume, or nil when it cannot be opened. Runs on a worker that holds the device.
  virtual std::unique_ptr<tvolume> open_volume(device* dev, fsinitparams* p);
  // The bit number of the file system's module in the device-scan module mask; 0: none.
  virtual int32_t scan_module_id() const;
  virtual bool devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                                     int32_t candidate, bool withparams, fsinitparams* p);

  // Runs `open_volume` on a worker thread that holds the device (the progress window after
  // 500 ms) and returns its result.
  std::unique_ptr<tvolume> open_volume_call(device* dev, fsinitparams* p);
  // Opens the parameters of a volume the device scan found: `devscan_volume_params` fills the
  // driver's block, then `open_volume_params` completes it. False without a parameter block.
  bool devscan_volume_paramsex(TWindow* owner, device* dev, tdevscan_module* module,
                               bool nocandidate, int32_t candidate, bool withparams);

  uint8_t partsearch = 0;  // set by the drivers the partition search asks before handing over
  fsinitparams* params = nullptr;  // the driver's own parameter block
  uint32_t paramsize = 0;          // its size in bytes
};

// Initialisation hook of the recovery unit, called once by the main procedure.
void volprocs_initialize();

}  // namespace vorn
