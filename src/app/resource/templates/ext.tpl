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
