// For the syntax check of the macOS sources on Linux, whose sys/mount.h is
// another: Darwin's mount table declarations, as the stand-in SDK has them.
#pragma once

#include <sys/types.h>

#ifndef __DARWIN_INODE64
#define __DARWIN_INODE64(sym)
#endif

// Linux's sys/types.h has an fsid_t of its own.
#define fsid_t darwin_fsid_t
#include "../../darwin_sdk/usr/include/sys/mount.h"
#undef fsid_t
