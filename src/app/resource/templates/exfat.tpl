; vorn editor templates: the exFAT boot sector and its copy, and exFAT directory entries.
; The language is described in help/templates.html.

[exFAT boot sector]
guid: {69AFF35A-367B-8D25-22D2-2DFB6664AD4F}
h:Offset Field                        Value
x:0,f:0x000  Jump instruction
{0x00,3},x:36,f:Cx
=
x:0,f:0x003  File system name
{0x03,8},x:36,w:8,f:C
=
x:0,f:0x040  Partition offset (sectors)
{0x40,8},x:36,f:%I
=
x:0,f:0x048  Volume length (sectors)
{0x48,8},x:36,f:%I
=
x:0,f:0x050  FAT offset (sectors)
{0x50,4},x:36,f:%lu
=
x:0,f:0x054  FAT length (sectors)
{0x54,4},x:36,f:%lu
=
x:0,f:0x058  Cluster heap offset
{0x58,4},x:36,f:%lu
=
x:0,f:0x05C  Cluster count
{0x5C,4},x:36,f:%lu
=
x:0,f:0x060  Root directory cluster
{0x60,4},x:36,f:%lu
=
x:0,f:0x064  Volume serial number
{0x64,4},x:36,f:%08lX
=
x:0,f:0x068  File system revision
{0x69,1},x:36,w:1,f:%hu
x:37,f:.
{0x68,1},x:38,f:%02hu
=
x:0,f:0x06A  Volume flags
{0x6A,2},x:36,f:%04hX
TOGGLE:1,x:44,f:flags
=
IF TOGGLE:1
x:2,f:Active FAT (bit 0)
{0x6A:0,1},x:36,f:%hu
=
x:2,f:Volume dirty (bit 1)
{0x6A:1,1},x:36,f:%hu
=
x:2,f:Media failure (bit 2)
{0x6A:2,1},x:36,f:%hu
=
x:2,f:Clear to zero (bit 3)
{0x6A:3,1},x:36,f:%hu
=
ENDIF
x:0,f:0x06C  Bytes per sector (shift)
{0x6C,1},x:36,f:%hu
$1 := 1 << {0x6C,1}
$1,x:44,w:20,f:= %I bytes
=
x:0,f:0x06D  Sectors per cluster (shift)
{0x6D,1},x:36,f:%hu
$2 := 1 << {0x6D,1}
$2,x:44,w:20,f:= %I sectors
=
x:0,f:0x06E  Number of FATs
{0x6E,1},x:36,f:%hu
=
x:0,f:0x06F  Drive select
{0x6F,1},x:36,f:%02hX
=
x:0,f:0x070  Percent in use
{0x70,1},x:36,f:%hu
=
x:0,f:0x078  Boot code
TOGGLE:2,x:36,f:390 bytes
=
IF TOGGLE:2
{0x78,390},x:2,w:16,f:Cxm
ENDIF
x:0,f:0x1FE  Boot signature
{0x1FE,2},x:36,f:%04hX
=

[exFAT directory]
guid: {4496390B-27F1-A0F9-35BD-E144918E7ED0}
flow: 0
h:Ofs   Ty  Entry
$OFFSET := 0
WHILE $OFFSET < $RECSIZE
$3 := $OFFSET
$3,x:0,f:%04lX
$1 := {0,1}
{0,1},x:6,f:%02hX
IF $1 = 0
x:10,f:end of directory
ELSEIF $1 = 0x85 OR $1 = 0x05
IF $1 = 0x05
x:10,f:file (deleted)
ELSE
x:10,f:file
ENDIF
x:28,f:entries
{1,1},x:36,f:%hu
x:40,f:attr
{4,2},x:45,f:F:R-H-S-V-D-A-
=
x:10,f:created
{8,4},x:28,f:DOSDATE
x:49,f:modified
{12,4},x:58,f:DOSDATE
=
x:10,f:accessed
{16,4},x:28,f:DOSDATE
x:49,f:set checksum
{2,2},x:63,f:%04hX
ELSEIF $1 = 0xC0 OR $1 = 0x40
x:10,f:stream
x:28,f:name length
{3,1},x:40,f:%hu
x:45,f:flags
{1,1},x:51,f:%02hX
=
x:10,f:first cluster
{20,4},x:28,f:%lu
x:40,f:data length
{24,8},x:52,f:%I
=
x:10,f:valid data length
{8,8},x:28,f:%I
x:49,f:name hash
{4,2},x:59,f:%04hX
ELSEIF $1 = 0xC1 OR $1 = 0x41
x:10,f:file name
{2,30},x:28,w:15,f:U
ELSEIF $1 = 0x83 OR $1 = 0x03
x:10,f:volume label
{2,22},x:28,w:11,f:U
ELSEIF $1 = 0x81
x:10,f:allocation bitmap
x:28,f:first cluster
{20,4},x:43,f:%lu
x:54,f:length
{24,8},x:61,f:%I
ELSEIF $1 = 0x82
x:10,f:up-case table
x:28,f:first cluster
{20,4},x:43,f:%lu
x:54,f:length
{24,8},x:61,f:%I
ELSEIF $1 = 0xA0
x:10,f:volume GUID
{16,16},x:28,f:CX
ELSE
x:10,f:entry
{1,31},x:28,f:Cx
ENDIF
=
$OFFSET := $OFFSET + 32
ENDWHILE
