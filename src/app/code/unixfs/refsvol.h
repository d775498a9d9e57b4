// The opened ReFS volume: the parameters, the roots of the container table and the object
// table, an optional band table from the reconstruction, and the object slots over ReFS file
// records (a directory's table page, or a file and its data runs). Read-only: writes keep the
// base behaviour (refused).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "unixfs/refsvol_file.h"
#include "volumes/tvolume.h"

namespace vorn {

// The object data of a ReFS object: its file record.
struct refs_object : objdata {
  refs_file f;

  refs_object() = default;
  refs_object(const refs_object& o);
  refs_object& operator=(const refs_object&) = delete;
  ~refs_object() override { refs_file_done(f); }
};

class trefs_volume : public tvolume {
 public:
  trefs_volume(device* dev, const refs_initparams& p);

  // The volume over the record (copied): the container table's root read physically, the
  // object table's root through the container translation; a root without keys is dropped.
  static std::unique_ptr<trefs_volume> Open(device* dev, const refs_initparams& p,
                                            refs_readargs args);

  // Replaces the band table (the reconstruction's) and makes it the volume's translation.
  void setcbandstable(std::vector<uint32_t> table);
  // The device cluster of a page number through the band table; -1 and 32773 when unknown.
  int64_t page_addr(logerror& error, int64_t page) const;
  // The cluster of a device offset and the offset in it; -1 before the volume start.
  int64_t devofs_to_cluster(int64_t devofs, uint32_t& remainder) const;

  // Fills the object data's base fields from its file record (start, record size and count,
  // size, name).
  void setobject(refs_object& o);

  void clearobject(objdata* o) override;
  bool drvdata_isfiledata(const objdata* o) override;
  int drvdata_gettitle(const objdata* o, char16_t* buf, bool emptywholedevice, bool fordisplay,
                       int max) override;
  objdata* copy_objdata(const objdata* o) override;
  void objdata_getextent(const objdata* o, int64_t& start, int64_t& length) override;
  // The extent of the volume (use count: the device's rest when the sector count is unknown).
  void objdata_getextentex(bool wholedevice, int64_t& length, int64_t& start, bool usecount);
  int64_t objdata_getsize64(const objdata* o, bool wholerecords) override;
  int64_t objdata_recsnum(const objdata* o) override;
  int64_t objdata_record_position(const objdata* o, uint32_t offset, int64_t record) override;
  void objdata_position2record(const objdata* o, int64_t& record, uint32_t& offset,
                               int64_t position) override;
  int64_t objdata_record_disk_position(const objdata* o, int64_t position) override;
  uint32_t objdata_record_size(const objdata* o, int64_t record) override;
  logerror objdata_read_record(objdata* o, void* buffer, int64_t record, uint32_t size,
                               uint32_t& dataoffset, uint32_t& bytes, uint32_t flags,
                               uint8_t spare, int32_t owner) override;
  bool objdata_getrun(const objdata* o, int32_t index, int64_t& devposition, int64_t& virtlength,
                      int64_t& bytelength, bool& isinline, uint32_t& kind) override;
  logerror read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                          uint32_t flags, uint32_t& done, int32_t owner) override;

  refs_volstate st;  // parameters, roots and band table
};

// The root page of a table the volume uses: kind 0 the chosen object table, 1 the chosen
// container table, 2 the second object table; 0 and table id 0 when no copy was chosen.
int64_t refs_fsusedpage(const refs_initparams& p, int32_t kind, int64_t& tableid);
void refs_fspages_reset(refs_initparams& p);
// The root page of an object's table, looked up in the volume's object table; 0 with 32773 when
// the volume has no object table or the object is not in it (a user abort wins).
int64_t refs_findpage_by_dirid(const refs_volstate& v, logerror& error, int64_t objid,
                               refs_readargs args);

// The title of a record: the name in its row key, else "File ..." or "Dir ...".
int refs_file_gettitle(const refs_file& f, char16_t* buf, int max);

}  // namespace vorn
