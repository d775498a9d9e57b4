// Retry copies: the copies of one failing sector collected over retries, and the choice of the
// copy that agrees best with the others when the sector stays unreadable.
#include <cstring>

#include "devices/device.h"
#include "devices/devservice.h"

namespace vorn {

// Collects differing copies of one failing sector and builds an answer from the bytes that agree.
// addretrybuffer compares an incoming copy with the stored ones through numofcoincidence, which
// writes 1 into map for an equal byte, 0 for another, and returns the number of equal bytes. A
// slot keeps the highest such count as its score, with the map of that comparison, and
// getbestretrybuf answers from the slot with the highest score. The collection belongs to one
// member and sector at a time, set by initializeretries.
int32_t numofcoincidence(const uint8_t* a, const uint8_t* b, uint8_t* map, uint32_t n) {
  int32_t count = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t eq = a[i] == b[i];
    map[i] = eq;
    count += eq;
  }
  return count;
}

void initializeretries(device* dev, int32_t member, uint64_t sector) {
  // Setting the number of copies to 0 is what empties the slots; their old data stays in place and
  // is overwritten as new copies arrive.
  dev->retrycopies = 0;
  dev->retrymember = member;
  dev->retrysector = int64_t(sector);
  // The slots are only kept while unreadable sectors may be answered by a copy.
  if (dev->retryslots == 0 && !dev->params.init.iosets.badfilleron) {
    const uint32_t ss = dev->sectorsize;
    dev->retryslot.assign(kRetrySlots, dev_retryslot{});
    for (dev_retryslot& r : dev->retryslot) {
      r.data.assign(ss, 0);
      r.map.assign(ss, 0);
    }
    dev->retryscratch[0].assign(ss, 0);
    dev->retryscratch[1].assign(ss, 0);
    dev->retryslots = kRetrySlots;
  }
  for (dev_retryslot& r : dev->retryslot) r.score = 0;
}

void addretrybuffer(device* dev, dev_iorequest& req, const void* copy, uint64_t sector) {
  if (req.member != dev->retrymember || int64_t(sector) != dev->retrysector)
    initializeretries(dev, req.member, sector);
  // A null copy still moves the collection to this sector, but adds nothing to it.
  if (!copy || dev->retryslots == 0) return;
  const uint32_t n = dev->sectorsize;
  const uint8_t* c = static_cast<const uint8_t*>(copy);
  // The first copy has nothing to be compared with, so it keeps score 0 and an all-zero map until
  // a second one arrives.
  if (dev->retrycopies == 0) {
    dev_retryslot& r = dev->retryslot[0];
    std::memcpy(r.data.data(), c, n);
    std::fill(r.map.begin(), r.map.end(), 0);
    r.score = 0;
    dev->retrycopies = 1;
    return;
  }
  // scratch[0] receives each comparison's map, scratch[1] keeps the best one.
  std::vector<uint8_t>& cur = dev->retryscratch[0];
  std::vector<uint8_t>& best = dev->retryscratch[1];
  int32_t bestcount = -1, lowest = -1, identical = -1;
  for (uint32_t i = 0; i < dev->retrycopies; i++) {
    dev_retryslot& r = dev->retryslot[i];
    int32_t count = numofcoincidence(r.data.data(), c, cur.data(), n);
    // Stored copies gain from the new one too: if the first two copies agree in 500 of 512 bytes,
    // slot 0 rises from 0 to 500 and the new slot also starts at 500.
    if (r.score < count) {
      r.score = count;
      r.map = cur;
    }
    if (count > bestcount) {
      bestcount = count;
      best = cur;
    }
    if (lowest < 0 || r.score < dev->retryslot[uint32_t(lowest)].score) lowest = int32_t(i);
    if (uint32_t(count) == n && identical < 0) identical = int32_t(i);
  }
  if (identical >= 0) {
    dev_retryslot& r = dev->retryslot[uint32_t(identical)];
    if (r.score < bestcount) {
      r.score = bestcount;
      r.map = best;
    }
    return;
  }
  // With all slots taken, the copy replaces the lowest-scored slot only if its own count is
  // strictly higher, so a tie keeps the older copy.
  dev_retryslot* target = nullptr;
  if (dev->retrycopies < dev->retryslots) target = &dev->retryslot[dev->retrycopies++];
  else if (bestcount > dev->retryslot[uint32_t(lowest)].score)
    target = &dev->retryslot[uint32_t(lowest)];
  if (!target) return;
  std::memcpy(target->data.data(), c, n);
  target->score = bestcount;
  target->map = best;
}

bool getbestretrybuf(device* dev, int32_t member, dev_iorequest&, uint64_t sector, void* dest) {
  if (dev->params.init.iosets.badfilleron || dev->retrycopies == 0 || !dest) return false;
  if (member != dev->retrymember || int64_t(sector) != dev->retrysector) return false;
  uint32_t win = 0;
  for (uint32_t i = 1; i < dev->retrycopies; i++)
    if (dev->retryslot[i].score > dev->retryslot[win].score) win = i;
  const dev_retryslot& r = dev->retryslot[win];
  uint8_t* d = static_cast<uint8_t*>(dest);
  // Bytes without agreement are answered as 0, so a lone copy gives a sector of zeros and still
  // returns true.
  for (uint32_t i = 0; i < dev->sectorsize; i++) d[i] = r.map[i] ? r.data[i] : 0;
  return true;
}

}  // namespace vorn
