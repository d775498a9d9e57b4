; vorn editor templates: the HFS+ and HFSX volume header (and its copy). Big-endian; dates are
; seconds since 1904 and are shown converted to the Unix epoch.

[HFS+ volume header]
guid: {F40F1A35-FE5D-19C5-3E94-A10992273292}
big-endian: 1
$RECSIZE := 512
h:Offset Field                        Value
x:0,f:0x000  Signature
{0x00,2},x:36,w:2,f:C
{0x00,2},x:40,f:%04hX
=
x:0,f:0x002  Version
{0x02,2},x:36,f:%hu
=
x:0,f:0x004  Attributes
{0x04,4},x:36,f:%08lX
=
x:0,f:0x008  Last mounted version
{0x08,4},x:36,w:4,f:C
=
x:0,f:0x00C  Journal info block
{0x0C,4},x:36,f:%lu
=
x:0,f:0x010  Created (local time)
$1 := {0x10,4} - 2082844800
$1,x:36,f:UNIXDATE
=
x:0,f:0x014  Modified
$1 := {0x14,4} - 2082844800
$1,x:36,f:UNIXDATE
=
x:0,f:0x018  Backed up
{0x18,4},x:36,f:%lu
=
x:0,f:0x01C  Checked
$1 := {0x1C,4} - 2082844800
$1,x:36,f:UNIXDATE
=
x:0,f:0x020  Files
{0x20,4},x:36,f:%lu
=
x:0,f:0x024  Folders
{0x24,4},x:36,f:%lu
=
x:0,f:0x028  Block size
{0x28,4},x:36,f:%lu
=
x:0,f:0x02C  Total blocks
{0x2C,4},x:36,f:%lu
=
x:0,f:0x030  Free blocks
{0x30,4},x:36,f:%lu
=
x:0,f:0x034  Next allocation
{0x34,4},x:36,f:%lu
=
x:0,f:0x040  Next catalog id
{0x40,4},x:36,f:%lu
=
x:0,f:0x044  Write count
{0x44,4},x:36,f:%lu
=
x:0,f:0x050  Finder info
{0x50,32},x:36,f:Cxm
=
$5 := 0x70
WHILE $5 < 0x200
IF $5 = 0x70
x:0,f:0x070  Allocation file
ELSEIF $5 = 0xC0
x:0,f:0x0C0  Extents file
ELSEIF $5 = 0x110
x:0,f:0x110  Catalog file
ELSEIF $5 = 0x160
x:0,f:0x160  Attributes file
ELSE
x:0,f:0x1B0  Startup file
ENDIF
{$5,8},x:36,f:%I
x:58,f:bytes
=
x:2,f:first extent: start
$6 := $5 + 16
{$6,4},x:36,f:%lu
x:48,f:blocks
$6 := $5 + 20
{$6,4},x:55,f:%lu
=
$5 := $5 + 80
ENDWHILE
