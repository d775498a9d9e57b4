// ReFS pages, nodes and container bands: reading one metadata page and checking its header,
// making the rows of its node (or of a node embedded in a row) addressable, and translating the
// virtual page numbers of version 3 into device clusters through the container bands.
//
// Every page is hostile: the root record, the index header, the key index and every row are
// checked against the bytes held before use. Errors are `logerror` codes: 32773 for a structural
// fault, 32769 for memory, 32787 for a user abort (which replaces any other), else the mapped
// status of a failed read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "unixfs/refsdrv_disk.h"
#include "volumes/logerror.h"

namespace vorn {

struct device;
class trefs_btraverse;

// The two arguments every device read passes through (request flags and owner).
struct refs_readargs {
  uint32_t flags = 0;
  int32_t owner = 0;
};

// One row of a node: a view into the node's bytes.
struct refs_row {
  std::span<const uint8_t> bytes;  // the whole row (empty: no row)
  uint32_t offset = 0;             // of the row within the node's held bytes
  uint16_t keyofs = 0, keylen = 0, flags = 0, valofs = 0;
  uint32_t vallen = 0;

  explicit operator bool() const { return !bytes.empty(); }
  std::span<const uint8_t> key() const { return keylen ? bytes.subspan(keyofs, keylen) : bytes.first(0); }
  std::span<const uint8_t> value() const { return vallen ? bytes.subspan(valofs, vallen) : bytes.first(0); }
};

// The layout of a node: what refs_getnodeentries finds.
struct refs_nodelayout {
  uint32_t roottype = 0;
  uint32_t keycount = 0;
  uint32_t keyindexofs = 0;  // from the index header
  uint32_t indexofs = 0;     // of the index header: header size + root size
};

// A node in memory: a page node, or a node embedded in a row of another node.
struct refs_node {
  int64_t page = 0;           // the page read, or the page of the enclosing node
  int64_t clusters[4] = {};   // the version-3 header's own addresses
  int64_t devofs = -1;        // device byte offset of the page
  uint32_t enclosingofs = 0;  // offset of the enclosing node's bytes within the page
  uint32_t rowofs = 0;        // offset of the embedded row within the enclosing node's bytes
  int32_t enclosingindex = -1;  // the enclosing node's own row in its parent
  int32_t rowindex = -1;        // this node's row in its enclosing node
  uint32_t size = 0;            // bytes held that belong to the node
  uint8_t v3 = 0;               // the bytes begin with "MSB+"
  uint32_t roottype = 0;
  uint32_t headersize = 0;   // 80, 48, or 0 for an embedded node
  uint16_t indexofs = 0;     // of the index header from the start of the bytes
  uint16_t keyindexofs = 0;  // of the key index from the index header
  int16_t keycount = 0;
  logerror error = kLeOk;    // of the last read
  std::vector<uint8_t> bytes;

  std::span<const uint8_t> held() const {
    return std::span<const uint8_t>(bytes).first(std::min<size_t>(size, bytes.size()));
  }
};
using refs_nodeptr = std::unique_ptr<refs_node>;

// Parses the root record and the index header at headersize within the first `available`
// bytes (at most 65,536). False when the layout is invalid or the key index does not fit.
bool refs_getnodeentries(std::span<const uint8_t> bytes, uint32_t headersize, uint32_t available,
                         refs_nodelayout& out);
// The row at the start of `at`, valid within space bytes (the room up to the key index).
bool refs_node_checkentry(std::span<const uint8_t> at, uint32_t space, refs_row& row);
// Row i in key order; empty for an index out of range, a slot below 32 or in the key index,
// or an invalid row.
refs_row refs_node_getentry(const refs_node& node, int32_t i);
// The same over node bytes and their layout (no node needed).
refs_row refs_getentry(std::span<const uint8_t> bytes, const refs_nodelayout& l, int32_t i);
refs_nodelayout refs_node_layout(const refs_node& node);
// The row that covers a byte offset of the node's bytes, with its index (-1 and empty: none).
refs_row refs_node_getentrybyofs(const refs_node& node, uint32_t offset, int32_t& index);
// The child page of an inner row; 0 for a leaf row.
int64_t refs_nodeentry_subnodepage(const refs_row& row);
// The node embedded in the value of row i; nil with the error (32773 refused, 32769 memory).
refs_nodeptr refs_entry_to_node(const refs_node& node, int32_t i, logerror& error);
int64_t refs_node_seqnum(const refs_node& node);
uint32_t refs_node_pagerecofs(const refs_node& node);
refs_nodeptr refs_nodecopy(const refs_node& node);
void refs_nodefree(refs_nodeptr& node);

// The volume's own band table (set by the band-table reconstruction): one entry per band
// number, the band's first cluster shifted right by the band shift, 0xFFFFFFFF unknown.
struct refs_bandtable {
  std::vector<uint32_t> entries;
  uint8_t shift = 0;
};
// The device cluster of a page number through a band table; -1 and 32773 when unknown.
int64_t refs_bandtable_addr(const refs_bandtable& table, logerror& error, int64_t page);

// The container-band translator of one volume.
class refs_btrvcbands {
 public:
  refs_btrvcbands();
  ~refs_btrvcbands();
  refs_btrvcbands(const refs_btrvcbands&) = delete;
  refs_btrvcbands& operator=(const refs_btrvcbands&) = delete;

  const refs_bandtable* bands = nullptr;  // the volume's own band table, when it has one
  const refs_node* root = nullptr;        // the container table's root (not owned)
  device* dev = nullptr;
  const refs_initparams* params = nullptr;
  refs_readargs args;
  bool ready = false;
  bool failed = false;
  std::unique_ptr<trefs_btraverse> cursor;
};
void refs_btrvcbands_init(refs_btrvcbands& t, const refs_bandtable* bands, const refs_node* root,
                          const refs_initparams& params, refs_readargs args, device* dev);
void refs_btrvcbands_done(refs_btrvcbands& t);

// A band row's first device cluster and the log2 of its size; -1 when neither description is
// valid.
int64_t refs_cbandvalue_clusterex(std::span<const uint8_t> value, uint8_t& shift);
bool refs_cbandnodeentry_info(const refs_node& node, int32_t i, uint8_t& shift, int64_t& cluster,
                              int64_t& band);
// The device cluster of a page number (-1 when the translation fails).
int64_t refs_page_addr(const refs_initparams& p, refs_btrvcbands* t, logerror& error,
                       int64_t page);
// Its device byte offset (-1 when the translation fails or overflows).
int64_t refs_page_devofs(const refs_initparams& p, refs_btrvcbands* t, logerror& error,
                         int64_t page);

// Reads one page into buffer (the superblock for table id -1) and checks it; true when it is
// the page asked for (error may then hold a warning). devofs -1: computed untranslated.
bool _refs_readpage(device* dev, const refs_initparams& p, bool skipcheck, logerror& error,
                    std::span<uint8_t> buffer, refs_readargs args, int64_t devofs, int64_t page,
                    int64_t tableid);
// Fills a node's header from the page bytes in it; false for an invalid layout (splitindex 0)
// or a split page with keys (splitindex the first entry to read separately).
bool refs_processnodepage(uint32_t pagesize, uint32_t unitsize, refs_node& node,
                          int32_t& splitindex, int64_t devofs, int64_t page);
// Reads a page into a new node, the pieces of a split page too; nil with the error.
refs_nodeptr refs_getnode_ex(device* dev, const refs_initparams& p, refs_btrvcbands* t,
                             logerror& error, refs_readargs args, bool skipcheck,
                             int64_t& devofs, int64_t page, int64_t tableid);
refs_nodeptr refs_getnode_bypage(device* dev, const refs_initparams& p, refs_btrvcbands* t,
                                 logerror& error, refs_readargs args, bool skipcheck,
                                 int64_t page, int64_t tableid);

// The table id of a page held in a node's bytes (0 unless the high 8 bytes are 0).
int64_t refs_node_tableid(const refs_node& node);

}  // namespace vorn
