; vorn editor templates: the ext2/3/4 superblock (and its backup copies).

[ext superblock]
guid: {E753E591-7808-EB38-A7D0-42CACE180382}
$RECSIZE := 1024
h:Offset Field                        Value
x:0,f:0x000  Inode count
{0x00,4},x:36,f:%lu
=
x:0,f:0x004  Block count
$1 := {0x04,4} + ({0x150,4} << 32)
$1,x:36,f:%I
=
x:0,f:0x008  Reserved block count
$1 := {0x08,4} + ({0x154,4} << 32)
$1,x:36,f:%I
=
x:0,f:0x00C  Free blocks
$1 := {0x0C,4} + ({0x158,4} << 32)
$1,x:36,f:%I
=
x:0,f:0x010  Free inodes
{0x10,4},x:36,f:%lu
=
x:0,f:0x014  First block
{0x14,4},x:36,f:%lu
=
x:0,f:0x018  Block size
$1 := 1024 << {0x18,4}
$1,x:36,f:%I
=
x:0,f:0x020  Blocks per group
{0x20,4},x:36,f:%lu
=
x:0,f:0x028  Inodes per group
{0x28,4},x:36,f:%lu
=
x:0,f:0x02C  Last mount time
{0x2C,4},x:36,f:UNIXDATE
=
x:0,f:0x030  Last write time
{0x30,4},x:36,f:UNIXDATE
=
x:0,f:0x034  Mount count
{0x34,2},x:36,f:%hu
=
x:0,f:0x036  Maximum mount count
{0x36,2},x:36,f:%hd
=
x:0,f:0x038  Magic number
{0x38,2},x:36,f:%04hX
=
x:0,f:0x03A  State
{0x3A,2},x:36,f:%04hX
=
x:0,f:0x03C  Errors behaviour
{0x3C,2},x:36,f:%hu
=
x:0,f:0x040  Last check
{0x40,4},x:36,f:UNIXDATE
=
x:0,f:0x048  Creator OS
{0x48,4},x:36,f:%lu
=
x:0,f:0x04C  Revision level
{0x4C,4},x:36,f:%lu
=
x:0,f:0x054  First inode
{0x54,4},x:36,f:%lu
=
x:0,f:0x058  Inode size
{0x58,2},x:36,f:%hu
=
x:0,f:0x05A  Block group of this superblock
{0x5A,2},x:36,f:%hu
=
x:0,f:0x05C  Compatible features
{0x5C,4},x:36,f:%08lX
=
x:0,f:0x060  Incompatible features
{0x60,4},x:36,f:%08lX
=
x:0,f:0x064  Read-only compatible features
{0x64,4},x:36,f:%08lX
=
x:0,f:0x068  UUID
{0x68,16},x:36,f:CX
=
x:0,f:0x078  Volume name
{0x78,16},x:36,w:16,f:u
=
x:0,f:0x088  Last mounted on
{0x88,64},x:36,w:40,f:u
=
x:0,f:0x0E0  Journal inode
{0xE0,4},x:36,f:%lu
=
x:0,f:0x0FE  Group descriptor size
{0xFE,2},x:36,f:%hu
=
x:0,f:0x108  Creation time
{0x108,4},x:36,f:UNIXDATE
=
x:0,f:0x15C  Minimum extra inode size
{0x15C,2},x:36,f:%hu
=

[ext group descriptors]
guid: {F377E6DF-E06C-7909-922E-90D58C09259D}
flow: 0
h:Ofs   Block bitmap Inode bitmap Inode table  Free blk Free ino Dirs  Flags Csum
$OFFSET := 0
WHILE $OFFSET < $RECSIZE
$3 := $OFFSET
$3,x:0,f:%04lX
{0x00,4},x:7,f:%lu
{0x04,4},x:20,f:%lu
{0x08,4},x:33,f:%lu
{0x0C,2},x:46,f:%hu
{0x0E,2},x:55,f:%hu
{0x10,2},x:64,f:%hu
{0x12,2},x:70,f:%04hX
{0x1E,2},x:76,f:%04hX
=
$OFFSET := $OFFSET + 32
ENDWHILE

[ext group descriptors (64-byte)]
guid: {D3F3136D-FE00-3FFD-5CFB-EEF922C334A3}
flow: 0
h:Ofs   Block bitmap Inode bitmap Inode table  Free blk Free ino Dirs  Flags Csum
IF $1 < 64
$1 := 64
ENDIF
$OFFSET := 0
WHILE $OFFSET < $RECSIZE
$3 := $OFFSET
$3,x:0,f:%04lX
$2 := {0x00,4} + ({0x20,4} << 32)
$2,x:7,f:%I
$2 := {0x04,4} + ({0x24,4} << 32)
$2,x:20,f:%I
$2 := {0x08,4} + ({0x28,4} << 32)
$2,x:33,f:%I
$2 := {0x0C,2} + ({0x2C,2} << 16)
$2,x:46,f:%lu
$2 := {0x0E,2} + ({0x2E,2} << 16)
$2,x:55,f:%lu
$2 := {0x10,2} + ({0x30,2} << 16)
$2,x:64,f:%lu
{0x12,2},x:70,f:%04hX
{0x1E,2},x:76,f:%04hX
=
$OFFSET := $OFFSET + $1
ENDWHILE

[ext inode]
guid: {E39B26A7-C80D-8DB3-ADAC-4251831FD053}
IF $1 < 128
$1 := 256
ENDIF
$RECSIZE := $1
h:Offset Field                        Value
x:0,f:0x000  Mode
{0x00,2},x:36,f:%06ho
=
x:0,f:0x002  User
$2 := {0x02,2} + ({0x78,2} << 16)
$2,x:36,f:%lu
=
x:0,f:0x004  Size
$2 := {0x04,4} + ({0x6C,4} << 32)
$2,x:36,f:%I
=
x:0,f:0x008  Access time
{0x08,4},x:36,f:UNIXDATE
=
x:0,f:0x00C  Change time
{0x0C,4},x:36,f:UNIXDATE
=
x:0,f:0x010  Modification time
{0x10,4},x:36,f:UNIXDATE
=
x:0,f:0x014  Deletion time
{0x14,4},x:36,f:UNIXDATE
=
x:0,f:0x018  Group
$2 := {0x18,2} + ({0x7A,2} << 16)
$2,x:36,f:%lu
=
x:0,f:0x01A  Links count
{0x1A,2},x:36,f:%hu
=
x:0,f:0x01C  Block count
$2 := {0x1C,4} + ({0x74,2} << 32)
$2,x:36,f:%I
=
x:0,f:0x020  Flags
{0x20,4},x:36,f:%08lX
=
x:0,f:0x028  Block map or extents
{0x28,60},x:36,w:16,f:Cx
=
x:0,f:0x064  Generation
{0x64,4},x:36,f:%lu
=
x:0,f:0x068  File ACL
$2 := {0x68,4} + ({0x76,2} << 32)
$2,x:36,f:%I
=
IF $RECSIZE > 128
x:0,f:0x080  Extra size
{0x80,2},x:36,f:%hu
=
x:0,f:0x090  Creation time
{0x90,4},x:36,f:UNIXDATE
=
ENDIF

[ext directory block]
guid: {8A4DBD31-8A3A-0AA6-B095-58C6F3416FED}
flow: 0
h:Ofs   Inode      RecLen NLen Ty Name
$OFFSET := 0
WHILE $OFFSET + 8 <= $RECSIZE
$3 := $OFFSET
$3,x:0,f:%04lX
{0,4},x:7,f:%lu
$2 := {4,2}
$2,x:18,f:%hu
{6,1},x:25,f:%hu
{7,1},x:30,f:%hu
$4 := {6,1}
IF $4 > 0
{8,$4},x:33,w:40,f:u
ENDIF
=
IF $2 < 8
$2 := $RECSIZE
ENDIF
$OFFSET := $OFFSET + $2
ENDWHILE
