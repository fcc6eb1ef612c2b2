#ifndef _SCHED_H_
#define _SCHED_H_
#include <sys/types.h>
struct sched_param {
  int sched_priority;
  char __opaque[4];
};
__BEGIN_DECLS
int sched_yield(void);
__END_DECLS
#endif
