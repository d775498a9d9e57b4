// The image-reader interface: the reader of a container format (VHD, VHDX, VMDK) that the OS
// service calls instead of reading the file's descriptor. An in-memory device used by tests
// implements it as well. Also the base of the container readers, which map runs of virtual
// sectors to places in their files, and the checked file reads they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vorn {

struct devinitparams;

class TImageReader {
 public:
  virtual ~TImageReader() = default;
  // Reads count sectors of bps bytes from sector s. Returns 0 when all were read, else a
  // `devio_status`; done receives the sectors read without error before the failure. Never
  // called with a range outside the device.
  [[nodiscard]] virtual int32_t read(uint64_t s, uint32_t count, uint32_t bps, void* buffer,
                                     uint32_t& done) = 0;
  // Writes likewise; readers of read-only formats answer -257.
  [[nodiscard]] virtual int32_t write(uint64_t s, uint32_t count, uint32_t bps,
                                      const void* buffer, uint32_t& done) = 0;
  // False when a failing read cannot tell which sector failed, only that the sectors before
  // done were read (as with direct reads of a disk): the OS service narrows such a failure down.
  virtual bool locatesfailures() const { return true; }
  // True when the reader takes requests of any length and cuts them where its file's layout
  // does (a container): the transfer size then does not split them.
  virtual bool readsanylength() const { return false; }
};

// Results of one run of a container reader (`dev_vhd_readsectors`, `dev_vmdk_readsectors`).
constexpr int kImgRead = 1;      // data read (or present, when probing)
constexpr int kImgAbsent = 0;    // not allocated: reads as zeros
constexpr int kImgMissing = -2;  // not in this image (differencing image without its parent)
constexpr int kImgError = -1;    // damaged image or failed file read

// A read-only container reader. `readsectors` answers one run: it may cut count to the run
// that shares one result (a block's end, a bitmap run, a grain); `read` walks a whole request
// run by run, zero-fills absent runs and maps the results to statuses: missing sectors end the
// request with -0x7800 ("Skip sectors"), errors with -259 ("No error information"). Calls are
// serialised by the reader's own lock, so readers may cache tables.
class TContainerReader : public TImageReader {
 public:
  int32_t read(uint64_t s, uint32_t count, uint32_t bps, void* buffer, uint32_t& done) override;
  int32_t write(uint64_t s, uint32_t count, uint32_t bps, const void* buffer,
                uint32_t& done) override;
  // A run that fails is one read of its file: which of its sectors failed is not known.
  bool locatesfailures() const override { return false; }
  bool readsanylength() const override { return true; }
  // One run from sector s (of bps bytes): count in, the run length out. Without a buffer only
  // asks what is present (probe) and reads nothing.
  virtual int readsectors(uint32_t bps, uint64_t s, uint32_t& count, void* buffer) = 0;
  // Set when the image was not closed cleanly and its data may be stale.
  bool stale = false;
  std::mutex& lock() { return lock_; }

 protected:
  std::mutex lock_;
};

// Reads n bytes at off from fd; false unless all of them were read (a short read, an error
// or an offset that does not fit a 64-bit file position). A short read is not followed by
// another read of the rest, which would read a failing sector again.
bool img_pread(int fd, uint64_t off, void* buffer, size_t n);

// Results of the open of a container format.
enum class imgopen { accepted, notformat, refused };

// What the open of a container has to tell the user: a text of the string table (0: nothing)
// and, where the text is about one file or one line of a descriptor, that file or line (UTF-8,
// shown on a line of its own below the image's path).
struct imgnote {
  int32_t msgid = 0;
  std::string detail;
  void set(int32_t id, std::string what = {}) {
    msgid = id;
    detail = std::move(what);
  }
};

// Attaches the reader of p.imagetype to the parameters of an opened image file (p.handle(),
// p.filesize and p.path set), replacing size and geometry by the virtual disk's. Not the
// format: p keeps its raw measurements (a fixed VHD loses its footer). Refused: a format this
// reader knows and does not serve (a compressed VMDK), or an image it cannot read at all; note
// receives the text to report. A recognised image too damaged to be read as one is either
// refused or not the format (opened raw), never in silence: note tells which structure is
// damaged and how. An image read through a copy of a damaged structure, or readable only in
// part, is accepted with note saying so.
imgopen devimage_open(devinitparams& p, imgnote& note);
// Gives the reader to p's open state (one without a descriptor when p has none).
void devimage_attach(devinitparams& p, std::unique_ptr<TImageReader> reader);
// True when p's image reader warns that the image's data may be stale.
bool devimage_isstale(const devinitparams& p);

// Message ids of the image readers.
constexpr int32_t kMsgVhdxStale = 3234;
constexpr int32_t kMsgVmdkCompressed = 3235;
constexpr int32_t kMsgVhdFooterCopy = 3237;
constexpr int32_t kMsgVhdHeaderDamaged = 3238;
constexpr int32_t kMsgVhdxDamaged = 3239;
constexpr int32_t kMsgVmdkDirectories = 3231;
constexpr int32_t kMsgVhdxCut = 3232;
constexpr int32_t kMsgVhdFooterDamaged = 3233;
constexpr int32_t kMsgImageCut = 3242;
constexpr int32_t kMsgVmdkNoExtent = 3243;
constexpr int32_t kMsgVmdkExtentLine = 3244;
constexpr int32_t kMsgVmdkExtentShort = 3245;
constexpr int32_t kMsgImageEmpty = 3246;
constexpr int32_t kMsgVmdkExtentOpen = 3247;
constexpr int32_t kMsgVmdkExtentHeader = 3248;
constexpr int32_t kMsgVhdxIdentDamaged = 3249;
constexpr int32_t kMsgVmdkMagicDamaged = 3250;
constexpr int32_t kMsgVhdFixedSize = 3251;

}  // namespace vorn
