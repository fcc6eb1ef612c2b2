#ifndef _SYS_PARAM_H_
#define _SYS_PARAM_H_
#include <sys/types.h>

/* The longest path the system takes. */
#define MAXPATHLEN 1024
#endif
