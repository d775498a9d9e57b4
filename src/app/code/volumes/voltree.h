// The in-memory directory tree of a volume manager: file ids, directory records and parameters,
// file entries, their flags, the reserved numbers and special keys.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn {

// A directory's own id has entry kFIdDir (any negative entry denotes the directory itself).
constexpr int32_t kFIdDir = INT32_MIN;

struct FId {
  int32_t dir = 0;
  int32_t entry = kFIdDir;
  bool isdir() const { return entry < 0; }
  friend bool operator==(const FId&, const FId&) = default;
};

// Earliest and latest directory time of a directory's content (0: none).
struct dirtimepair {
  uint16_t earliest = 0;
  uint16_t latest = 0;
};

// Special fs ids (negative keys) of directories.
constexpr int32_t kKindRoot = -1, kKindMetadata = -2, kKindAllFound = -3, kKindNoName = -4,
                  kKindRawFiles = -5, kKindOther = -6, kKindBlocks = -7, kKindLink = -9;

// Reserved directory numbers.
constexpr int32_t kDirRoot = 0, kDirOtherResults = 1, kDirAllFound = 2, kDirMetadata = 4,
                  kDirRawFolder = 7, kDirFsRoot = 8;

// Directory status flags.
constexpr uint32_t kDirDuplicate = 0x1;  // a second record of a key already in the main index
constexpr uint32_t kDirNotLoaded = 0x2;
constexpr uint32_t kDirAllRead = 0x4;   // the whole subtree has been read
constexpr uint32_t kDirAltNames = 0x8;  // the file list holds alternative-name entries
constexpr uint32_t kDirRemoved = 0x10;
constexpr uint32_t kDirFound = 0x20;
constexpr uint32_t kDirVirtual = 0x40;  // not markable
constexpr uint32_t kDirFixedKey = 0x80;
constexpr uint32_t kDirExpanded = 0x100;
constexpr uint32_t kDirPartMarked = 0x200;
constexpr uint32_t kDirMarked = 0x400;
constexpr uint32_t kDirMergedInto = 0x800;
constexpr uint32_t kDirHasNormal = 0x1000;
constexpr uint32_t kDirHasRemoved = 0x2000;
constexpr uint32_t kDirHasFound = 0x4000;
constexpr uint32_t kDirHasFoundRemoved = 0x8000;
constexpr uint32_t kDirContent = 0xF000;
constexpr uint32_t kDirLinkTarget = 0x10000;  // a link directory stands for this one
// The file system could not read the directory whole (its record, or part of its index): what
// it lists may be incomplete.
constexpr uint32_t kDirDamaged = 0x20000;

// File entry flags; the low 25 bits are the file system's reference.
constexpr uint32_t kEntNotMarkable = 0x80000000u;
constexpr uint32_t kEntAltName = 0x40000000u;  // alternative name or link: not content
constexpr uint32_t kEntFound = 0x20000000u;
constexpr uint32_t kEntRemoved = 0x10000000u;
constexpr uint32_t kEntMarked = 0x08000000u;
constexpr uint32_t kEntStream = 0x04000000u;  // an alternate data stream of a file
constexpr uint32_t kRefMask = 0x1FFFFFF;
constexpr uint32_t kRefAltName = 0x1FFFFFC;
constexpr uint32_t kRefNone = 0x1FFFFFD;
constexpr uint32_t kRefSpecial = 0x1FFFFFE;
constexpr uint32_t kSubdirMask = 0x1FFFFFFF;  // directory numbers in subdirectory lists

inline bool refnone(uint32_t ref) { return (ref & kRefMask) == kRefNone; }

struct tdirrec {
  int32_t fsid = 0;
  int32_t fsparam = 0;
  uint32_t name = 0;  // name-pool handle, 0 for none
  int32_t parent = -1;
};

struct tdirparams {
  uint32_t ref = kRefNone;
  uint32_t ref2 = 0;
  uint32_t status = 0;
  dirtimepair time;
};

struct tfileentry {
  uint32_t flags = 0;
  int32_t value = 0;  // for an alternative-name entry the directory it names
  uint32_t name = 0;
};

constexpr int kMultiNameMax = 63;

struct tfilelist {
  int32_t value = 0;  // the file system's; summed when directories merge
  char16_t multiname[kMultiNameMax + 1] = {};
  std::vector<tfileentry> items;
};

struct tdirlists {
  std::unique_ptr<std::vector<int32_t>> subdirs;  // nil when empty
  std::unique_ptr<tfilelist> files;               // nil when empty
};

// A name handed to the tree: nil for none; len -1 for zero-terminated; kind 2 a short alias.
struct tname {
  const char16_t* text = nullptr;
  int32_t len = -1;
  uint8_t kind = 0;
  tname() = default;
  tname(const char16_t* t, int32_t n = -1, uint8_t k = 0) : text(t), len(n), kind(k) {}  // NOLINT
};
constexpr uint8_t kNameShortAlias = 2;
constexpr int kTreeNameMax = 255;

// The joined multi-name of a file list: names separated by ", ", ended with "..." when they
// no longer fit 63 characters; a name without characters is written as "_". False when the
// multi-name is full already.
bool filelist_addmultinameW(tfilelist& list, const char16_t* name, int32_t length);
// A name with characters is joined; without characters (or unnamed) an empty multi-name
// becomes "..."; nil and not unnamed adds nothing.
bool filelist_addmultiname(tfilelist& list, tname name, bool unnamed);
void filelist_setmultiname(tfilelist& list, const char16_t* text);

// The content flag an entry contributes (0 for alternative names).
uint32_t entrycontent(uint32_t flags);
// The next capacity of a growing index: at least 16, a power of two, or that plus half when n
// is one already.
int32_t incgeom(int32_t n);

}  // namespace vorn
