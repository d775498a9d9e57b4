// ReFS files and data extents: the file record of an opened directory or file (the table node
// that holds it, the row that names it, and a file's data as a run list), the volume's page
// reads with its own band translation, and the walk of a file's table to its data attribute and
// extents.
//
// The walks are bounded: a page met twice in one record's walk is refused (32773), a walk
// descends at most kRefsMaxDepth levels, and extents are clamped to the volume. A file whose
// extents fail a check (a row that does not parse, an extent cut at the volume's end or lying on
// the volume's own pages, a gap in a file that is not sparse, less data than its size) is read
// as damaged.
#pragma once

#include <cstdint>
#include <vector>

#include "unixfs/refsdrv_node.h"
#include "volumes/runs.h"

namespace vorn {

// What a ReFS volume keeps for its readers: the device, the parameters, the roots of the
// container table and the object table, and a band table made by the reconstruction.
struct refs_volstate {
  device* dev = nullptr;
  refs_initparams params;
  refs_nodeptr bandroot;
  refs_nodeptr objroot;
  bool ownbands = false;
  refs_bandtable bands;
  mutable uint64_t nodereads = 0;  // pages read as nodes through refsvol_getnode
};

constexpr int32_t kRefsMaxDepth = 32;

// The device cluster of a page of a table of the volume.
int64_t refsvol_page_addr(const refs_volstate& v, logerror& error, int64_t tableid, int64_t page);
// Sets up a translator over the volume's container table (or its band table).
void refsvol_translator(const refs_volstate& v, refs_btrvcbands& t, refs_readargs args);
// Reads a node of the volume; without a translator one is set up for the call.
refs_nodeptr refsvol_getnode(const refs_volstate& v, refs_btrvcbands* t, int64_t& devofs,
                             logerror& error, refs_readargs args, bool skipcheck, int64_t page,
                             int64_t tableid);

struct refs_file {
  uint8_t lenient = 1;
  int64_t tableid = 0;
  uint8_t isdir = 0;
  int32_t rowindex = -1;
  refs_nodeptr node;  // a directory's page node, or the file's own node embedded in its row
  std::vector<int64_t> visited;
  refs_nodeptr cache[2];  // the most recently read first
  int32_t cached = 0;
  uint8_t runsloaded = 0;
  logerror runserror = kLeOk;
  logerror status = kLeOk;  // every read of the data returns it when not 0 (a damaged row)
  runs data;  // in clusters
  uint32_t recordsize = 0;

  // The object's row: the embedded node's bytes (a file); empty for a directory.
  std::span<const uint8_t> row() const {
    return isdir || !node ? std::span<const uint8_t>{} : node->held();
  }
};

void refs_file_init(refs_file& f, const refs_volstate& v, refs_nodeptr node, int64_t tableid);
bool refs_file_dirinit(refs_file& f, const refs_volstate& v, int64_t page, int64_t tableid,
                       refs_readargs args);
bool refs_file_fileinit(refs_file& f, const refs_volstate& v, const refs_node& dir, int32_t row,
                        bool lenient, refs_readargs args, int64_t tableid);
void refs_file_done(refs_file& f);
// Gives the callback the node of a page of the record's table (the record's own node, a cached
// node, or a new one entering the cache); its result, false when the page cannot be read.
template <typename F>
bool refsvol_file_processpagenode(const refs_volstate& v, refs_file& f, int64_t page, F&& cb,
                                  logerror& error, refs_readargs args);
refs_node* refs_file_cachednode(const refs_volstate& v, refs_file& f, int64_t page,
                                logerror& error, refs_readargs args);
// Reads another page of the record's table for a walk; nil (32773) for a page met before.
refs_nodeptr refs_file_getnewpagenode(refs_file& f, refs_btrvcbands* t, const refs_volstate& v,
                                      logerror& error, refs_readargs args, int64_t page);

// The walk over a file's table to its data attribute and extents.
struct refs_filewalker {
  refs_file* file = nullptr;
  const refs_volstate* vol = nullptr;
  refs_btrvcbands* translator = nullptr;
  refs_readargs args;
  refs_nodeptr attrnode;  // the node holding the data attribute when it is not the file's own
  const refs_node* attr = nullptr;
  int32_t attrindex = -1;
  logerror error = kLeOk;
  int32_t depth = 0;
  bool damaged = false;         // an extent row failed its check
  std::vector<int64_t> pages;  // device offsets of the table pages the walk read
};
bool refs_file_nodeprocesspages(refs_filewalker& w, const refs_node& node);
void refs_file_processdataattr(refs_filewalker& w);
void refs_file_nodeprocessdataextents(refs_filewalker& w, const refs_node& node);
bool refs_data_addextent(refs_filewalker& w, bool translate, const refs_row& row,
                         logerror nodeerror);
// Whether a file's loaded extents hold its data: kLeOk, or kLeDamaged when they fail a check
// against its row (size, sparse attribute), the volume's own pages and the walk's pages.
logerror refs_file_datastatus(const refs_volstate& v, const refs_file& f, const refs_row& row,
                              const refs_filewalker& w, int64_t dirdevofs);

template <typename F>
bool refsvol_file_processpagenode(const refs_volstate& v, refs_file& f, int64_t page, F&& cb,
                                  logerror& error, refs_readargs args) {
  refs_node* n = refs_file_cachednode(v, f, page, error, args);
  return n ? cb(*n, true) : false;
}

}  // namespace vorn
