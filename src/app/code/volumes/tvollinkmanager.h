// The cluster-map level of the volume manager: which item of the directory tree owns each
// cluster of the volume. The map is one run table (`TRunsArray`) whose owner values are
// reference numbers: directory d is B(d), its file-list entry i is B(d) + i + 1, with
// B(0) = 0 and B(d + 1) = B(d) + (entries of d counted for the map) + 1. The map is built on a
// device-locked worker while the tree is in its processing state; queries run on the
// user-interface thread and read the table without a lock.
//
// A build that was interrupted keeps what it collected but is marked partial: the map then
// counts as not built (queries answer as without a map, commands ask for a new build), so a
// cluster it did not reach is never reported free.
//
// Rules for file systems: set the data start, the cluster size and the first cluster of the map
// when the volume opens; supply `FileFId2LinkObject` (and `FileLinkObjectNextStream` for more
// streams); a file system whose owners are its own record numbers fills the owner translation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/driverex_progress.h"
#include "volumes/runs.h"
#include "volumes/trunsarray.h"
#include "volumes/tvolmanager.h"
#include "volumes/volhost.h"

namespace vorn {

struct objdata;
class TWindow;

// Owner values: the reference number in bits 0-37, bit 38 on the run holding an object's first
// cluster.
constexpr int64_t kOwnerRefMask = (int64_t(1) << 38) - 1;
constexpr int64_t kOwnerFirstRun = int64_t(1) << 38;

// Link-mask bits: the item classes mapped, marked items only, raw classes 1-5 (bit 6 + class).
constexpr uint32_t kLinkNormal = 0x1, kLinkRemoved = 0x2, kLinkFoundNormal = 0x4,
                   kLinkFoundRemoved = 0x8, kLinkClasses = 0xF, kLinkMarkedOnly = 0x40,
                   kLinkRawClasses = 0xF80;

// The FId of "no owner".
constexpr FId kNoOwnerFId{0, -1};

// The cluster list report's parameters, one record per report run.
struct cmapreportparams {
  tvollinkmanager* manager = nullptr;
  uint32_t sectorsize = 0;
  std::vector<secrange> ranges;
  uint8_t filesonly = 0;
  uint8_t markedonly = 0;
  uint8_t paths = 0;
  uint8_t inbytes = 0;
  uint8_t aborted = 0;
  uint8_t writefailed = 0;
  int32_t file = -1;
  PPopStatusRec popstatus = nullptr;
  const TRunsArray* runs = nullptr;
};

class tvollinkmanager : public tvolmanager {
 public:
  tvollinkmanager(device* dev, drvdata* dd = nullptr, uint32_t frecsize = sizeof(frec));
  ~tvollinkmanager() override;

  // ---- Overrides of the base ----
  void ClusterToObject(int64_t cluster) override;
  void NewObject(int32_t command) override;
  void OnInitMenu(TMenuControl* menu, bool popup) override;
  // Commands on the cluster under the editor's cursor; others go to the base.
  void NewObjectAt(drvdata& editor, int32_t command);

  // ---- Slots 29-37 ----
  virtual bool FileFId2EntryObject(FId id, int32_t command);
  // Opens the item's first stream into dd; with path, its path (width is reduced by what was
  // written).
  virtual bool FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                                  int32_t stream);
  virtual bool FileLinkObjectNextStream(FId id, char16_t* path, int32_t& width, drvdata& dd,
                                        int32_t stream);
  // The object's run holding the target map cluster (runstart, runend, the object cluster;
  // -1 when none) and, with a list, its runs that meet the range, ordered by map cluster.
  virtual void drvdata_getsortedruns(tvolume* volume, const objdata* o, int64_t target,
                                     int64_t rangestart, int64_t rangeend, runs* list,
                                     int64_t& runstart, int64_t& runend, int64_t& objcluster);
  // The owner of a cluster, opened into dd at the cluster (objcluster -1 when no stream of
  // it holds the cluster). id is the no-owner FId when nothing owns the cluster.
  virtual void ClusterToFile(uint32_t byteoffset, int32_t& mappos, int64_t cluster,
                             int64_t& runstart, int64_t& runend, int64_t& nextstart,
                             int64_t& objcluster, FId& id, char16_t* path, int32_t pathwidth,
                             drvdata& dd, int32_t stream);
  virtual bool volumelinked();
  virtual bool LoadDir(int32_t dir, bool inlinecall, bool& brk);
  virtual bool LinkVolume(TWindow* parent, int32_t command);
  virtual TRunsArray* getrunsarray();

  // ---- Queries ----
  // Writes the directory path of an item (room of at least 40 characters); the characters
  // written, room reduced by them.
  int32_t FileFId2Path(FId id, char16_t* buf, int32_t& room);
  bool fdirref2fileid(int64_t ref, FId& id) const;
  bool ClusterToFId(int32_t& mappos, int64_t& runstart, int64_t cluster, int64_t& runlength,
                    int64_t& nextstart, FId& id);
  void drvdata_getsortedrunsex(tvolume* volume, const objdata* o, int64_t target,
                               int64_t rangestart, int64_t rangeend, runs* list,
                               int64_t& runstart, int64_t& runend, int64_t& objcluster);
  // A device run (byte position, byte length) as map clusters; false when nothing of it lies
  // at or after the data start.
  bool devruntoclusters(int64_t position, int64_t length, int64_t& start, int64_t& count) const;

  // ---- Building ----
  void LinkVolumeClear(bool broadcast);
  // Asks the options; true when the map is to be built now. Choosing the reconstruction while
  // the file system's own tree is shown posts it first, with followup as its parameter.
  bool LinkVolumeRq(TWindow* parent, linkvolumedlgrec& options, int32_t followup);
  // Takes the options the user accepted as the map's own.
  void LinkVolumeTakeOptions(const linkvolumedlgrec& options);
  // Builds the map on a device-locked worker; true when the build completed.
  bool LinkVolumeDefault();
  // The build itself (on the worker, tree in its processing state); true when complete.
  bool LinkVolumeSync();
  // 0 no map, 1 partial (an interrupted build), 2 built.
  int32_t linkstate() const { return !mapbuilt ? 0 : mappartial ? 1 : 2; }

  // ---- Report ----
  void CMapReport(TWindow* parent);
  void CMapReportSync(cmapreportparams& p);

  // ---- Fields ----
  uint8_t supportsreconstruction = 0;
  uint8_t supportsstreams = 0;
  uint8_t supportsstructures = 1;
  uint8_t linkspare = 0;
  uint8_t mapbuilt = 0;
  uint8_t mappartial = 0;  // the last build was interrupted
  std::unique_ptr<TRunsArray> runsarray;
  std::vector<int64_t> refbases;    // B(d) per directory id
  std::vector<int64_t> ownertrans;  // owner value -> reference number (0 none); may be empty
  int64_t datastart = 0;
  uint32_t clustersize;
  int64_t firstcluster = 0;
  uint8_t usereconstruction = 0;
  uint8_t includestructures = 1;
  uint8_t allstreams = 1;
  uint32_t linkmask = kLinkNormal;
  uint8_t treeoption2 = 1;  // the tree's second option: removed items of the own tree count
  PPopStatusRec popstatus = nullptr;  // the progress record of the running operation

  // The tree shown is the file system's own (loading from the file system is enabled; a
  // reconstruction switches it off).
  bool loadingenabled() const { return panelswitches[0] != 0; }
  void setloadingenabled(bool on) { panelswitches[0] = on ? 1 : 0; }

 private:
  // The walk of the build: its counters and the reference bases as they grow.
  struct linkwalk;
  bool isdirtoprocess(int32_t dir, const linkwalk& w);
  bool linkitem(linkwalk& w, FId id, int64_t ref);
};

}  // namespace vorn
