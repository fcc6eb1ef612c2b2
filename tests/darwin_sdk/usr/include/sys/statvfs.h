#ifndef _SYS_STATVFS_H_
#define _SYS_STATVFS_H_
#include <sys/types.h>

/* The POSIX volume facts; f_flag carries ST_RDONLY for a read-only mount. */
typedef unsigned int fsblkcnt_t;
typedef unsigned int fsfilcnt_t;
struct statvfs {
  unsigned long f_bsize;
  unsigned long f_frsize;
  fsblkcnt_t f_blocks;
  fsblkcnt_t f_bfree;
  fsblkcnt_t f_bavail;
  fsfilcnt_t f_files;
  fsfilcnt_t f_ffree;
  fsfilcnt_t f_favail;
  unsigned long f_fsid;
  unsigned long f_flag;
  unsigned long f_namemax;
};
#define ST_RDONLY 0x00000001
#define ST_NOSUID 0x00000002

__BEGIN_DECLS
int statvfs(const char*, struct statvfs*);
int fstatvfs(int, struct statvfs*);
__END_DECLS
#endif
