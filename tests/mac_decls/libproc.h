// Our own declarations of the process-information calls of libSystem that
// the keep-alive kit uses, written from their documented contract, for the
// syntax check and the Darwin cross build on Linux. Not a copy of any
// platform header. Only the fields the kit reads are named; the layout is
// the documented one of PROC_PIDTBSDINFO's answer.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// proc_listpids: the processes of one user (its effective uid).
#define PROC_UID_ONLY 4
// proc_pidinfo: a process's BSD information.
#define PROC_PIDTBSDINFO 3
// The largest path proc_pidpath gives, with its NUL.
#define PROC_PIDPATHINFO_MAXSIZE 4096

struct proc_bsdinfo {
  uint32_t pbi_flags;
  uint32_t pbi_status;  // SZOMB (5) once the process has ended
  uint32_t pbi_xstatus;
  uint32_t pbi_pid;
  uint32_t pbi_ppid;
  uid_t pbi_uid;
  gid_t pbi_gid;
  uid_t pbi_ruid;
  gid_t pbi_rgid;
  uid_t pbi_svuid;
  gid_t pbi_svgid;
  uint32_t rfu_1;
  char pbi_comm[16];
  char pbi_name[32];
  uint32_t pbi_nfiles;
  uint32_t pbi_pgid;
  uint32_t pbi_pjobc;
  uint32_t e_tdev;
  uint32_t e_tpgid;
  int32_t pbi_nice;
  uint64_t pbi_start_tvsec;
  uint64_t pbi_start_tvusec;
};

// Fills `buffer` with pids; gives the bytes filled, or -1 (0 with a NULL
// buffer: the bytes needed now).
int proc_listpids(uint32_t type, uint32_t typeinfo, void* buffer,
                  int buffersize);
// Gives the bytes filled (the size of the flavour's answer), or 0 or -1
// with errno set.
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer,
                 int buffersize);
// The path of the process's executable; gives its length, or 0 or -1.
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);

#ifdef __cplusplus
}
#endif
