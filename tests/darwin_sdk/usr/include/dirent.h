#ifndef _DIRENT_H_
#define _DIRENT_H_
#include <sys/types.h>
/* Only what the project's macOS code uses: a listing is closed. */
typedef struct _telldir_and_more DIR;
__BEGIN_DECLS
int closedir(DIR*);
__END_DECLS
#endif
