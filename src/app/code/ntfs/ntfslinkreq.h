// The block of request 13074: what the NTFS views of the sector editor hand the NTFS manager
// when Enter follows a link (a directory entry, a file record, an attribute, an index entry).
#pragma once

#include <cstdint>

namespace vorn {

struct drvdata;

// Kinds: 1 the file record an index entry names, 2 the directory entry of a $FILE_NAME value,
// 3 the shown record's directory entry or base record, 4 an attribute of the shown record, 5 the
// upper directory, 6 an index entry's object, 7 an attribute-list entry's attribute.
struct ntfslinkrequest {
  drvdata* dd = nullptr;            // the object the link was followed in
  const uint8_t* record = nullptr;  // the record shown (fixups applied)
  uint32_t size = 0;
  int32_t status = 0;
  int64_t position = -1;          // the record's device byte position
  const uint8_t* data = nullptr;  // the linked value (an index entry copy, a $FILE_NAME value)
  int32_t mftno = -1;
  int32_t attrid = -1;
  uint8_t kind = 0;
};

}  // namespace vorn
