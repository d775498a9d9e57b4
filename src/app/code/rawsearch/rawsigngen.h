// Signature generation from sample files: the first 4,096 bytes of up to 2,000 samples of one
// kind are compared position by position, and the byte values that many samples share at the
// same place become start-signature rows of the file-type editor: up to 4 alternative signatures
// ([OR]), each of one or more runs of bytes at a fixed offset ([AND]), 12 rows at most.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

constexpr int32_t kSignGenSamplesMax = 2000, kSignGenBytes = 4096, kSignGenMinBytes = 64;
constexpr int32_t kSignRowsMax = 12;  // signature rows of one type in the editor
constexpr int32_t kSignGenExtMax = 63, kSignGenMasksMax = 1023;

// One signature row of the file-type editor: condition (0 [OR], 1 [AND], 2 [AND NOT]), the text
// form of its bytes and the range of offsets.
struct editsignrow {
  uint8_t cond = 0;
  std::u16string text;
  int32_t minofs = 0, maxofs = 0;
};

// One sample: its first bytes (64 to 4,096), its path and the search's flags.
struct signgen_sample {
  std::vector<uint8_t> bytes;
  std::u16string path;
  uint8_t flags = 0;
};
constexpr uint8_t kSgActive = 1, kSgCovered = 2, kSgSelected = 4, kSgCounted = 8;

struct signgen_set {
  std::vector<signgen_sample> samples;
  bool full() const { return int32_t(samples.size()) >= kSignGenSamplesMax; }
  // Adds a sample's bytes (cut at 4,096): false when there are fewer than 64, the set is full or
  // a loaded sample has the same bytes.
  bool add(std::vector<uint8_t> bytes, std::u16string path);
};

// Loads a file's first bytes into the set; false when it was skipped.
bool signgen_addfile(signgen_set& set, const std::filesystem::path& file);

// Tidies the editor's extension text in place (".jpg; *.JPEG" becomes "jpg,JPEG") and gives the
// file-name mask list built from it ("*.jpg;*.JPEG"); empty: every name.
std::u16string signgen_tidyext(std::u16string& ext);

// Walks a directory for samples whose names match the mask list, into subdirectories when asked
// (directory links are not followed; depth and path length are bounded), until the set is full
// or step (called with each path before it is taken) answers false. False when stopped so.
bool signgen_adddir(signgen_set& set, const std::filesystem::path& dir, std::u16string_view masks,
                    bool subdirs, const std::function<bool(const std::u16string&)>& step);

// The outcome of a detection.
struct signgen_result {
  int32_t produced = 0;   // rows written
  int32_t uncovered = 0;  // samples no produced signature matches
};

// Detection over the loaded samples: the rows produced replace the editor's rows (which stay as
// they were when nothing is produced). ask (most samples sharing a value, samples left) is the
// question whether to go on when the samples have little in common; false stops.
signgen_result signgen_detect(signgen_set& set, std::vector<editsignrow>& rows,
                              const std::function<bool(int32_t, int32_t)>& ask);

}  // namespace vorn
