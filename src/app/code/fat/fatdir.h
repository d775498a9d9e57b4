// FAT and exFAT directory enumeration: the find record and find first, next and complete over a
// directory's run list, with long names and exFAT entry sets folded into entry records; the
// search of an entry by its cluster; and the display names of entries.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fat/fatobj.h"
#include "volumes/logerror.h"
#include "volumes/runs.h"

namespace vorn {

class _tfat_volume;

// A walk ends after this many bytes of directory: 65,536 entries on FAT, 256 MiB on exFAT.
constexpr int64_t kFatDirWalkMax = int64_t(65536) * 32;
constexpr int64_t kExFatDirWalkMax = int64_t(256) << 20;

// `fat_findrec`: the state of one directory walk, owned by the caller. find first fills it,
// find next steps it, complete frees its buffer. `present` tells whether a step delivered an
// entry (long-name entries, passed end marks and exFAT secondaries being gathered deliver
// nothing).
struct fat_findrec {
  _tfat_volume* volume = nullptr;
  uint32_t clusterlimit = 0;        // highest cluster the entry tests accept
  const runs* dirruns = nullptr;    // the directory's run list (the caller's)
  uint32_t bufsize = 0;             // bytes read at a time, whole sectors
  std::vector<uint8_t> buffer;
  int64_t bufstart = 0;             // directory offset of the buffer's first byte
  std::vector<uint8_t> unreadable;  // per sector of the buffer: could not be read
  uint32_t ioflags = 0;             // handed to every read
  uint8_t skipbad = 0;              // go on past end marks and sectors failing the test
  uint8_t firstonly = 0;            // with skipbad: only inside the first cluster
  int64_t position = 0;             // byte offset of the current entry
  int64_t dirsize = 0;              // bytes of directory walked at most
  int64_t entrypos = 0;             // byte offset of the entry or exFAT set delivered
  fat_entryrec entry;
  uint8_t deleted = 0, sysentry = 0;
  int32_t lfnlen = 0;
  char16_t lfn[256] = {};
  uint8_t present = 0;
  uint8_t sectorpassed = 1;
  int32_t grade = 0;
  uint16_t lfnchecksum = 1;  // of the previous entry (0xFFFF: none)
  uint8_t lfnfirst = 0;
  // exFAT
  uint8_t xfinished = 0;
  logerror xcode = kLeOk;
  uint8_t xinset = 0;
  int64_t xsetstart = 0;
  uint8_t xprimary[32] = {};
  uint8_t xsecondary[32] = {};

  // The current entry's 32 bytes (position inside the buffer).
  std::span<const uint8_t> current() const;
};

// Starts a walk: parent -1 when not known (else the "." and ".." entries must point at the
// directory and at parent); bufsize 0 takes the default. True with the first step made; on
// false error says why (0: an empty walk) and the record holds no buffer.
bool _fat_dir_find_first_entry(_tfat_volume* v, int64_t parent, const runs& dirruns,
                               uint32_t ioflags, logerror& error, uint32_t clusterlimit,
                               bool firstonly, bool skipbad, uint32_t bufsize, fat_findrec& f);
// The next step; false at the end (error 0) or on a failure.
bool fat_dir_find_next_entry(fat_findrec& f, logerror& error);
// The step shared by find first and next: reads as needed and decides what the current
// position delivers.
bool fat_sysfind_onnextdirentry(fat_findrec& f, logerror& error);
// Frees the buffer and clears the walk's fields, so that the record can be used again.
void fat_dir_complete_search_entries(fat_findrec& f);

// The entry of a directory whose cluster is the one given: a live one first, else the first
// deleted one (on FAT32 also by the low cluster word when its high word was cleared). Its index
// (position div 32) or -1; lfnlen, lfn (255 characters and a zero; may be nil) and entry (may
// be nil) receive it.
int32_t fat_search_entry(_tfat_volume* v, const runs& dirruns, uint32_t cluster, int32_t& lfnlen,
                         char16_t* lfn, fat_entryrec* entry);
// The first free cluster whose low 16 bits are loword (loword, + 65,536, ...), or -1.
int64_t _fat_search_free_cluster_by_loword(_tfat_volume* v, uint16_t loword, uint64_t size,
                                           bool load);
// The long name of the short entry at index of a buffer of entries, from the long-name entries
// before it: its length (at most 255; out holds room for 256). checksum -1 takes the first
// one's; liveonly stops at a deleted one.
int32_t fat_bufGetLongName(std::span<const uint8_t> buffer, int32_t index, char16_t* out,
                           int32_t checksum, bool liveonly);

// The display name of an entry: the long name when it has one (fitted into max characters and
// terminated), else its 8.3 name. A max of 0 or below copies at most -max characters without
// a terminator. shorten: keep the extension when a name is cut.
int32_t fat_GetFileNameW(std::span<const uint8_t> shortentry, const char16_t* longname,
                         int32_t longlen, bool shorten, int32_t max, char16_t* out);

}  // namespace vorn
