// A virtual MFT from the search's fragments: the dump of the selected fragments as a virtual
// RAID set (by position, by record numbers, or as placeholder records at the fragments' places),
// and a $DATA attribute whose runlist maps the selected fragments in record-number order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "devices/devdump.h"
#include "ntfssearch/mftsecruns.h"

namespace vorn {

struct device;
class TUIObjectCtrl;

// The placeholder FILE record (record number n, -1 unknown) in a zero-filled buffer of R bytes.
void mftruns_createraid_fill_mft_header(std::span<uint8_t> buf, uint32_t R, int32_t n,
                                        uint16_t seq);

// The gap writer's data: record size and the record number at the piece's start (-1 unknown).
struct mftruns_gapdata {
  uint32_t recsize = 1024;
  int64_t first = -1;
};
// Writes ceil(length / R) placeholder records to the dump file (the dump context's callback).
bool mftruns_createraid_writerun(createdumpraid_ctx& ctx, uint64_t length);

// Dumps the selected fragments of the sort list into an initialised dump context (for fill mode
// with `mftruns_createraid_writerun` and a `mftruns_gapdata` as its context). True when every
// piece was dumped; the caller writes the descriptions.
bool mftruns_createraid_dump(createdumpraid_ctx& ctx, const mftsecruns& list,
                             const mftsortruns& sorted, bool fill, bool bynumbers);

// The questions of the attribute builder: answer true to go on.
struct mftrunlist_questions {
  std::function<bool(int32_t file, int32_t len, bool& always)> invalidoffset;
  std::function<bool(int32_t o, int32_t count)> intersection;
  std::function<void(int32_t file, int32_t len, int32_t next)> gap;
};
// The $DATA attribute (id 255) of the selected fragments in sort-list order for record size R,
// cluster size C and volume start s; empty when the user abandoned it.
std::vector<uint8_t> createmftrunlist_attr(uint32_t R, uint32_t C, int64_t s,
                                           const mftsecruns& list, const mftsortruns& sorted,
                                           const mftrunlist_questions& ask);

// The dialogs of the dumps, of the $DATA attribute and of saving a fragment list, for the
// commands of the device scan's FS-fragments view; installed by the NTFS search's dialogs (each
// nil until then: the command does nothing).
struct ntfs_vmftdialogs {
  // Dumps the selected fragments of the sort list as a virtual RAID set (fill: placeholder
  // records; bynumbers: at their record numbers); the owner chooses the folder.
  void (*createraid)(TUIObjectCtrl* owner, device* dev, const mftsecruns& list,
                     const mftsortruns& sorted, bool fill, bool bynumbers) = nullptr;
  // Builds the $DATA attribute of the selected fragments for the volume and offers to save it.
  void (*createmftrunlist)(TUIObjectCtrl* owner, const volparams& vol, int64_t start,
                           const mftsecruns& list, const mftsortruns& sorted) = nullptr;
  // "Save MFT Runs": the list with the volume's parameters, start and size.
  bool (*savemftruns)(TUIObjectCtrl* owner, device* dev, const mftsecruns& list,
                      const volparams* vol, int64_t start, int64_t size) = nullptr;
};
ntfs_vmftdialogs& ntfs_vmft_dialogs();

}  // namespace vorn
