// FILE and INDX record sizes, update sequences, header repair, the FILE-record check and the
// index node check on arbitrary records. The first byte picks the sector size, the caller's
// record size and the previous read error; the rest is the record.
#include <cstdint>
#include <vector>

#include "volumes/logerror.h"
#include "ntfs/ntfsrec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> rec(data + 1, data + size);
  const uint32_t sectorsize = (mode & 1) ? 4096 : 512;
  static const uint32_t sizes[4] = {0, 1024, 4096, 512};
  const uint32_t recsize = sizes[(mode >> 1) & 3];
  const int32_t preverr = (mode & 8) ? kLeReadError : 0;

  ntfs_recsize(rec, 0);
  ntfs_recsize(rec, kNtfsMagicINDX);
  uint32_t room = uint32_t(rec.size());
  ntfs_test_record(rec, kNtfsMagicFILE, room);

  for (uint32_t magic : {kNtfsMagicFILE, kNtfsMagicINDX}) {
    std::vector<uint8_t> r = rec;
    uint32_t n = ntfs_recsize(r, magic);
    if (_ntfs_fixup_record_ex(r, magic, n)) {
      // A record fixed up once passes again unchanged.
      std::vector<uint8_t> once = r;
      if (!_ntfs_fixup_record_ex(r, magic, n) || r != once) __builtin_trap();
    }
    int64_t parent = -1;
    ntfs_checkdir_record(r, kCheckIndxRecord, parent);
    parent = (mode & 16) ? 5 : -1;
    ntfs_checkdir_record(r, kCheckIndexRoot, parent);
  }

  std::vector<uint8_t> r = rec;
  ntfs_mftrec_force_fixup(sectorsize, r, 0, recsize);
  r = rec;
  logerror err = 0;
  ntfs_check_mft_record_ex(sectorsize, recsize, (mode & 32) ? 7 : -1, preverr, r, err);
  return 0;
}
