// The chunked sorted index.
#include "volumes/dirindex.h"

namespace vorn {

// Entries held in the first `chunk` chunks. Each step clears the lowest set bit: for 6 it adds
// nodes 6 and 4.
int32_t dirindex::prefix(size_t chunk) const {
  int32_t sum = 0;
  for (size_t i = chunk; i > 0; i &= i - 1) sum += fenwick_[i];
  return sum;
}

void dirindex::add(size_t chunk, int32_t delta) {
  // i & (~i + 1) is the lowest set bit; chunk 2 updates nodes 3, 4, 8 and so on.
  for (size_t i = chunk + 1; i < fenwick_.size(); i += i & (~i + 1)) fenwick_[i] += delta;
}

// Needed whenever chunks are added or removed, since their numbers shift. Each node passes its
// finished sum to its parent, so one pass is enough.
void dirindex::rebuild() {
  fenwick_.assign(chunks_.size() + 1, 0);
  lasts_.resize(chunks_.size());
  for (size_t i = 1; i < fenwick_.size(); i++) {
    if (!chunks_[i - 1].empty()) lasts_[i - 1] = chunks_[i - 1].back();
    fenwick_[i] += int32_t(chunks_[i - 1].size());
    size_t up = i + (i & (~i + 1));
    if (up < fenwick_.size()) fenwick_[up] += fenwick_[i];
  }
}

// Needs pos below size_. With chunks of 3 and 2 entries, position 3 skips the first chunk and
// gives chunk 1, offset 0.
void dirindex::locate(int32_t pos, size_t& chunk, size_t& offset) const {
  // Fenwick descent: the number of whole chunks before position pos.
  size_t i = 0;
  int32_t rest = pos;
  size_t step = 1;
  while (step * 2 < fenwick_.size()) step *= 2;
  for (; step > 0; step /= 2) {
    if (i + step < fenwick_.size() && fenwick_[i + step] <= rest) {
      i += step;
      rest -= fenwick_[i];
    }
  }
  chunk = i;
  offset = size_t(rest);
}

const dirindexentry* dirindex::entryat(int32_t pos) const {
  if (pos < 0 || pos >= size_) return nullptr;
  size_t c, o;
  locate(pos, c, o);
  return &chunks_[c][o];
}

int32_t dirindex::at(int32_t pos) const {
  const dirindexentry* e = entryat(pos);
  return e ? e->dir : -1;
}

void dirindex::insert(int32_t pos, const dirindexentry& e) {
  if (pos < 0) pos = 0;
  if (pos > size_) pos = size_;
  if (chunks_.empty()) {
    chunks_.emplace_back().reserve(kChunkMax + 1);
    rebuild();
  }
  size_t c, o;
  // Appending bypasses locate, which would step past the last chunk for this position.
  if (pos == size_) {
    c = chunks_.size() - 1;
    o = chunks_[c].size();
  } else {
    locate(pos, c, o);
  }
  std::vector<dirindexentry>& chunk = chunks_[c];
  chunk.insert(chunk.begin() + ptrdiff_t(o), e);
  size_++;
  // An overfull chunk keeps its first half and the rest becomes a new chunk behind it. The
  // chunks_.insert call invalidates the reference `chunk`.
  if (chunk.size() > kChunkMax) {
    std::vector<dirindexentry> tail;
    tail.reserve(kChunkMax + 1);
    tail.assign(chunk.begin() + ptrdiff_t(kChunkMax / 2), chunk.end());
    chunk.resize(kChunkMax / 2);
    chunks_.insert(chunks_.begin() + ptrdiff_t(c) + 1, std::move(tail));
    rebuild();
  } else {
    add(c, 1);
    lasts_[c] = chunk.back();
  }
}

void dirindex::erase(int32_t pos) {
  if (pos < 0 || pos >= size_) return;
  size_t c, o;
  locate(pos, c, o);
  std::vector<dirindexentry>& chunk = chunks_[c];
  chunk.erase(chunk.begin() + ptrdiff_t(o));
  size_--;
  // Empty chunks are removed, so back() has an entry to read in the other branch.
  if (chunk.empty()) {
    chunks_.erase(chunks_.begin() + ptrdiff_t(c));
    rebuild();
  } else {
    add(c, -1);
    lasts_[c] = chunk.back();
  }
}

void dirindex::clear() {
  chunks_.clear();
  lasts_.clear();
  fenwick_.clear();
  size_ = 0;
}

std::vector<int32_t> dirindex::entries() const {
  std::vector<int32_t> v;
  v.reserve(size_t(size_));
  for (const auto& c : chunks_)
    for (const dirindexentry& e : c) v.push_back(e.dir);
  return v;
}

}  // namespace vorn
