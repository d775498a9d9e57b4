; vorn editor templates: HFS+ and HFSX catalog and extents-overflow B-tree nodes. Big-endian;
; the records are found through the offset table at the node's end (the record size is the
; node size); dates are seconds since 1904 and are shown converted to the Unix epoch.

[HFS+ catalog node]
guid: {8C5BE8BC-D060-0D6D-D76F-FC081E1D9187}
big-endian: 1
h:Offset Field                        Value
x:0,f:0x000  Forward link
{0x00,4},x:36,f:%lu
=
x:0,f:0x004  Backward link
{0x04,4},x:36,f:%lu
=
x:0,f:0x008  Kind
$9 := {0x08,1}
$9,x:36,f:%lu
IF $9 == 255
x:48,f:leaf
ELSEIF $9 == 0
x:48,f:index
ELSEIF $9 == 1
x:48,f:header
ELSEIF $9 == 2
x:48,f:map
ENDIF
=
x:0,f:0x009  Height
{0x09,1},x:36,f:%lu
=
x:0,f:0x00A  Records
{0x0A,2},x:36,f:%hu
=
$1 := 0
$2 := {0x0A,2}
WHILE ($1 < $2) & ($1 < 2730) & (($9 == 255) | ($9 == 0))
$3 := $RECSIZE - (2 * $1 + 2)
IF $3 < 14
BREAK
ENDIF
$3 := {$3,2}
IF ($3 < 14) | (($3 + 8) > $RECSIZE)
BREAK
ENDIF
x:0,f:0x
$3,x:2,f:%03lX
x:7,f:Record
$1,x:14,f:%lu
=
x:0,f:0x
$3,x:2,f:%03lX
x:9,f:Key length
{$3,2},x:36,f:%hu
=
$4 := $3 + 2
x:0,f:0x
$4,x:2,f:%03lX
x:9,f:Parent ID
{$4,4},x:36,f:%lu
=
$4 := $3 + 6
$5 := {$4,2}
x:0,f:0x
$4,x:2,f:%03lX
x:9,f:Name length
$5,x:36,f:%lu
=
$4 := $3 + 8
x:0,f:0x
$4,x:2,f:%03lX
x:9,f:Name
$6 := 0
WHILE ($6 < $5) & ($6 < 255) & (($4 + 2 * $6 + 2) <= $RECSIZE)
$XOFS := $6
$7 := $4 + 2 * $6
{$7,2},x:36,w:1,f:U
$6 := $6 + 1
ENDWHILE
$XOFS := 0
=
$8 := $3 + 2 + {$3,2}
IF ($9 == 0) & (($8 + 4) <= $RECSIZE)
x:0,f:0x
$8,x:2,f:%03lX
x:9,f:Child node
{$8,4},x:36,f:%lu
=
ELSEIF ($9 == 255) & (($8 + 2) <= $RECSIZE)
$10 := {$8,2}
x:0,f:0x
$8,x:2,f:%03lX
x:9,f:Record type
$10,x:36,f:%lu
IF $10 == 1
x:48,f:folder
ELSEIF $10 == 2
x:48,f:file
ELSEIF $10 == 3
x:48,f:folder thread
ELSEIF $10 == 4
x:48,f:file thread
ENDIF
=
IF (($10 == 1) | ($10 == 2)) & (($8 + 88) <= $RECSIZE)
$7 := $8 + 4
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Valence
{$7,4},x:36,f:%lu
=
$7 := $8 + 8
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:CNID
{$7,4},x:36,f:%lu
=
$7 := $8 + 12
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Created
$11 := {$7,4} - 2082844800
$11,x:36,f:UNIXDATE
=
$7 := $8 + 16
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Content modified
$11 := {$7,4} - 2082844800
$11,x:36,f:UNIXDATE
=
$7 := $8 + 20
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Attributes modified
$11 := {$7,4} - 2082844800
$11,x:36,f:UNIXDATE
=
$7 := $8 + 24
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Accessed
$11 := {$7,4} - 2082844800
$11,x:36,f:UNIXDATE
=
$7 := $8 + 32
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Owner ID
{$7,4},x:36,f:%lu
=
$7 := $8 + 36
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Group ID
{$7,4},x:36,f:%lu
=
$7 := $8 + 42
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Mode
{$7,2},x:36,f:%04hX
=
ENDIF
IF ($10 == 2) & (($8 + 248) <= $RECSIZE)
$7 := $8 + 88
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Data fork size
{$7,8},x:36,f:%I
=
$7 := $8 + 100
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Data fork blocks
{$7,4},x:36,f:%lu
=
$7 := $8 + 104
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:First extent: start
{$7,4},x:36,f:%lu
x:48,f:blocks
$7 := $8 + 108
{$7,4},x:55,f:%lu
=
$7 := $8 + 168
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Resource fork size
{$7,8},x:36,f:%I
=
ENDIF
IF (($10 == 3) | ($10 == 4)) & (($8 + 10) <= $RECSIZE)
$7 := $8 + 4
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Thread parent ID
{$7,4},x:36,f:%lu
=
$7 := $8 + 8
$5 := {$7,2}
$4 := $8 + 10
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Thread name
$6 := 0
WHILE ($6 < $5) & ($6 < 255) & (($4 + 2 * $6 + 2) <= $RECSIZE)
$XOFS := $6
$7 := $4 + 2 * $6
{$7,2},x:36,w:1,f:U
$6 := $6 + 1
ENDWHILE
$XOFS := 0
=
ENDIF
ENDIF
$1 := $1 + 1
ENDWHILE

[HFS+ extents-overflow node]
guid: {95B010BD-E409-FD86-764A-EA95E78BF763}
big-endian: 1
h:Offset Field                        Value
x:0,f:0x000  Forward link
{0x00,4},x:36,f:%lu
=
x:0,f:0x004  Backward link
{0x04,4},x:36,f:%lu
=
x:0,f:0x008  Kind
$9 := {0x08,1}
$9,x:36,f:%lu
IF $9 == 255
x:48,f:leaf
ELSEIF $9 == 0
x:48,f:index
ELSEIF $9 == 1
x:48,f:header
ELSEIF $9 == 2
x:48,f:map
ENDIF
=
x:0,f:0x009  Height
{0x09,1},x:36,f:%lu
=
x:0,f:0x00A  Records
{0x0A,2},x:36,f:%hu
=
$1 := 0
$2 := {0x0A,2}
WHILE ($1 < $2) & ($1 < 2730) & (($9 == 255) | ($9 == 0))
$3 := $RECSIZE - (2 * $1 + 2)
IF $3 < 14
BREAK
ENDIF
$3 := {$3,2}
IF ($3 < 14) | (($3 + 12) > $RECSIZE)
BREAK
ENDIF
x:0,f:0x
$3,x:2,f:%03lX
x:7,f:Record
$1,x:14,f:%lu
=
x:0,f:0x
$3,x:2,f:%03lX
x:9,f:Key length
{$3,2},x:36,f:%hu
=
$4 := $3 + 2
x:0,f:0x
$4,x:2,f:%03lX
x:9,f:Fork type
$5 := {$4,1}
$5,x:36,f:%lu
IF $5 == 0
x:48,f:data
ELSEIF $5 == 255
x:48,f:resource
ENDIF
=
$4 := $3 + 4
x:0,f:0x
$4,x:2,f:%03lX
x:9,f:File ID
{$4,4},x:36,f:%lu
=
$4 := $3 + 8
x:0,f:0x
$4,x:2,f:%03lX
x:9,f:Start block
{$4,4},x:36,f:%lu
=
$8 := $3 + 2 + {$3,2}
IF ($9 == 0) & (($8 + 4) <= $RECSIZE)
x:0,f:0x
$8,x:2,f:%03lX
x:9,f:Child node
{$8,4},x:36,f:%lu
=
ELSEIF $9 == 255
$6 := 0
WHILE ($6 < 8) & (($8 + 8 * $6 + 8) <= $RECSIZE)
$7 := $8 + 8 * $6
x:0,f:0x
$7,x:2,f:%03lX
x:9,f:Extent
$6,x:16,f:%lu
x:18,f:start
{$7,4},x:36,f:%lu
x:48,f:blocks
$7 := $7 + 4
{$7,4},x:55,f:%lu
=
$6 := $6 + 1
ENDWHILE
ENDIF
$1 := $1 + 1
ENDWHILE
