; vorn editor templates: an entry of the Apple partition map (one 512-byte block each, big-endian).

[Apple partition map entry]
guid: {8D3AD335-7279-D9C2-7C82-1D013C3DA08E}
big-endian: 1
flow: 0
h:Offset Field                        Value
x:0,f:0x000  Signature
{0x00,2},x:36,f:%04hX
IF {0x00,2} = 0x504D
x:42,f:(PM)
ENDIF
=
x:0,f:0x004  Entries in the map
{0x04,4},x:36,f:%lu
=
x:0,f:0x008  First block
{0x08,4},x:36,f:%lu
=
x:0,f:0x00C  Blocks
{0x0C,4},x:36,f:%lu
=
x:0,f:0x010  Name
{0x10,32},x:36,w:32,f:C
=
x:0,f:0x030  Type
{0x30,32},x:36,w:32,f:C
=
x:0,f:0x050  First data block
{0x50,4},x:36,f:%lu
=
x:0,f:0x054  Data blocks
{0x54,4},x:36,f:%lu
=
x:0,f:0x058  Status
{0x58,4},x:36,f:%08lX
=
x:0,f:0x05C  First boot code block
{0x5C,4},x:36,f:%lu
=
x:0,f:0x060  Boot code bytes
{0x60,4},x:36,f:%lu
=
x:0,f:0x064  Boot load address
{0x64,4},x:36,f:%08lX
=
x:0,f:0x06C  Boot entry point
{0x6C,4},x:36,f:%08lX
=
x:0,f:0x074  Boot checksum
{0x74,4},x:36,f:%08lX
=
x:0,f:0x078  Processor
{0x78,16},x:36,w:16,f:C
=
