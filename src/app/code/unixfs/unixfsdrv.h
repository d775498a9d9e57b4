// The ext2/3/4, HFS+ and ReFS drivers (extfsdrv.h, hfsdrv.h, refsdrv.h).
#pragma once

#include "unixfs/extfsdrv.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/refsdrv.h"
