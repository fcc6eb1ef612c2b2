#ifndef _SYS_MOUNT_H_
#define _SYS_MOUNT_H_
#include <sys/types.h>

/* The mounted file systems' facts, as statfs(2) and getfsstat(2) describe
   them (the 64-bit inode form, the only one on arm64). */
#define MFSTYPENAMELEN 16
#ifndef MAXPATHLEN
#define MAXPATHLEN 1024
#endif
typedef struct fsid {
  int32_t val[2];
} fsid_t;
struct statfs {
  uint32_t f_bsize;
  int32_t f_iosize;
  uint64_t f_blocks;
  uint64_t f_bfree;
  uint64_t f_bavail;
  uint64_t f_files;
  uint64_t f_ffree;
  fsid_t f_fsid;
  uid_t f_owner;
  uint32_t f_type;
  uint32_t f_flags;
  uint32_t f_fssubtype;
  char f_fstypename[MFSTYPENAMELEN];
  char f_mntonname[MAXPATHLEN];
  char f_mntfromname[MAXPATHLEN];
  uint32_t f_flags_ext;
  uint32_t f_reserved[7];
};
#define MNT_RDONLY 0x00000001
#define MNT_WAIT 1
#define MNT_NOWAIT 2

__BEGIN_DECLS
int getfsstat(struct statfs*, int, int) __DARWIN_INODE64(getfsstat);
int statfs(const char*, struct statfs*) __DARWIN_INODE64(statfs);
__END_DECLS
#endif
