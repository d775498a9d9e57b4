// The ReFS scan's found nodes and volume starts: every accepted page recorded once by its device
// position, each one voting for the volume start its own page number implies, the starts kept
// in bisection indexes by key and by votes, and the thresholds that sort them into the three
// result groups.
//
// Scan input is hostile: the node and start tables stop growing at kRefsScanMax entries.
#pragma once

#include <cstdint>
#include <vector>

#include "unixfs/refsdrv_values.h"

namespace vorn {

constexpr int32_t kRefsScanMax = 1 << 24;

// A volume start the found pages vote for.
struct refs_vstart {
  int64_t start = 0;  // device byte offset
  uint32_t volsig = 0;
  uint8_t flags = 0;  // bit 0 version 3, bit 1 pages of one 64 KiB cluster
  uint32_t votes = 0;
  uint8_t changed = 0;
};

class refsscan_list {
 public:
  // Records a page (pos: its place in the position index, -1 to search); the node's number, the
  // existing one for a position seen before, -1 when the table is full.
  int32_t addnode(const refs_nodeinfo& info, int32_t pos, int64_t devpos);
  // The first place of the position index whose node is not below devpos.
  int32_t getnodeinsindx(int64_t devpos) const;
  // The vote of a newly recorded page.
  void addvstart_bynode(const refs_nodeinfo& info, int64_t devpos);
  // The first place of the key index not below (start, flags, signature).
  int32_t getvstartinsindx(uint8_t flags, uint32_t volsig, int64_t start) const;
  // Keeps the votes index in order when start n goes from `before` votes to before + 1.
  void onaddvstart(int32_t n, uint32_t before);
  // The thresholds of the three groups from the votes index (rank places 8, 40 and 1,064).
  void thresholds(uint32_t (&t)[3]) const;
  // The group of a start with these votes: 0 to 2, 3 not shown.
  static int32_t group(uint32_t votes, const uint32_t (&t)[3]);
  void clear();

  std::vector<refs_noderec> nodes;
  std::vector<int32_t> bypos;    // node numbers by device position
  std::vector<refs_vstart> starts;
  std::vector<int32_t> bykey;    // start numbers by (start, flags, signature)
  std::vector<int32_t> byvotes;  // by votes descending, then start ascending
  int32_t changedcount = 0;

 private:
  void vote(const refs_nodeinfo& info, int64_t devpos, bool second);
  bool ranksabove(int32_t n, uint32_t votes, int64_t start) const;
};

// The parameters of a volume at a found start (zeroed first): version and geometry from the
// start's flags, the table pages from the reliable table roots among the found nodes (the
// greatest sequence number per table wins; in version 1 the object table's previous winner
// becomes its second page). Tested; automatic reconstruction unless kept.
void refs_params_fromstart(refs_initparams& p, const refs_vstart& s, uint32_t sectorsize,
                           const std::vector<refs_noderec>& nodes, bool keep);

// What the ReFS volume manager reaches of the device's ReFS scan module.
class tdevscan_module;
struct device;
// The module of the device's scan context when it holds found nodes, else nil.
tdevscan_module* refsscan_of(device* dev);
// The found-node list and its position index, copied under the context lock.
void refsscan_nodescopy(tdevscan_module* m, std::vector<refs_noderec>& nodes,
                        std::vector<int32_t>& bypos);
// The parameters the fragments view judges the nodes by while a reconstruction asks (nil: none).
void refsscan_setviewparams(tdevscan_module* m, const refs_initparams* p);
// The kind of the found node at a device position, -1 when none.
int32_t refsscan_kindat(tdevscan_module* m, int64_t devpos);

}  // namespace vorn
