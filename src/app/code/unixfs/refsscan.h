// The device scan's ReFS module (kind 7): every 512-byte position of each block is tested for a
// ReFS page, the pages accepted are kept in the found-node list with their device positions, and
// each one votes for the volume start its own page number implies. The best-supported starts go
// to the found-volume list in three groups; the found-node list is also what the ReFS tree
// reconstruction rebuilds from. There is no start calculation: the votes are the starts.
//
// The scan thread changes the list under the context lock; the texts, the views and the driver's
// parameters read it on the user-interface thread under the same lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "unixfs/fsscanframe.h"
#include "unixfs/refsscan_nodes.h"

namespace vorn {

// Enters (removes) the module's constructor and section test in the scan's module table.
void refsscan_register();
void refsscan_unregister();

constexpr int32_t kRefsScanModuleKind = 7;

class trefsscan_module : public tfsscan_module {
 public:
  explicit trefsscan_module(devscan_info* ctx);

  int GetTitle(char16_t* buf, int cap) override;
  void onvolumeschanged() override;
  void onSetDevScanInfo() override;
  void onDlgUpdated() override {}
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override;
  void onVolumeFocused(int32_t, bool) override {}
  void update_volumes_sync(bool flag, TPopStatusRec* progress) override;
  // mode: the found-volume entry (a start number), values[2] a start number when mode is -1.
  bool onclustypdlg(int32_t mode, const int64_t (&values)[4], fsblkrequest& request) override;
  int64_t clustyp_getvalue(const fsview& view, int32_t row, int32_t column) override;

  // Classifies the bytes at one position and records an accepted page; the node number, -1.
  int32_t processnode(std::span<const uint8_t> bytes, int64_t devpos);
  // The parameters of start number n (under the context lock); false for no such start.
  bool startparams(int32_t n, uint32_t sectorsize, bool keep, refs_initparams& p) const;
  // A copy of the found-node list and its position index (under the context lock).
  void nodescopy(std::vector<refs_noderec>& nodes, std::vector<int32_t>& bypos) const;
  // The parameters the fragments view judges the nodes by when it is asked without a start (an
  // opened volume's reconstruction sets them for its dialog; nil: none).
  void setviewparams(const refs_initparams* p);

  refsscan_list list;
  std::atomic<int32_t> nodecount{0};
  uint32_t thresh[3] = {};     // of the last publication
  int32_t published = -1;      // the highest start number published
  bool full = false;           // the list reached its limit (reported once)

 protected:
  const char* section() const override;
  bool detect(uint32_t len, uint32_t valid, int64_t pos) override;
  int64_t resultcount() const override { return int64_t(list.starts.size()); }
  int statusline(char16_t* buf, int cap) override;
  bool storekeys(logwriter& writer) override;
  bool loadkey(TTextFileEx* reader, char* line) override;
  int64_t keyselementsnum() override;
  void clearscaninfo() override;
  void loaded() override;
  void fillviews() override {}
  int64_t tablememory() override;
  // No candidate table and no calculation: the frame's calculation never starts.
  int32_t candcount() const override { return 0; }
  bool candchanged(int32_t) const override { return false; }
  void setcandchanged(int32_t, bool) override {}
  uint32_t candconfirm(int32_t) const override { return 0; }
  void candkey(int32_t, int64_t& start, uint32_t& csize, uint32_t& aux) const override {
    start = 0;
    csize = aux = 0;
  }
  void candclearstarts() override {}
  void exportvolume(int32_t) override {}
  void exportvolstart(int32_t) override {}
  int64_t statblocks() const override { return 0; }
  bool blockplausible(int32_t) const override { return false; }
  uint32_t blockaux(int32_t) const override { return 0; }
  int32_t blockcsizes(int32_t, uint32_t (&)[kFsScanSizesMax]) const override { return 0; }
  uint32_t blockelements(int32_t) const override { return 0; }
  std::unique_ptr<fsscan_blocktask> newblocktask(int32_t, int32_t, uint32_t) override {
    return nullptr;
  }

 private:
  void exportvstart(int32_t n, int32_t group);
  std::vector<int64_t> childbuf_;
  bool hasviewparams_ = false;
  refs_initparams viewparams_{};
  int32_t loadnode_ = -1;  // the node whose child pages the log reader collects
};

// True when the line begins with "[refsscan]".
bool refsscan_isloadsection(const char* line);

}  // namespace vorn
