#ifndef _SYS_WAIT_H_
#define _SYS_WAIT_H_
#include <signal.h>
#include <sys/types.h>
#define WNOHANG 0x00000001
#define WUNTRACED 0x00000002
#define _WSTATUS(x) ((x)&0177)
#define _WSTOPPED 0177
#define WIFEXITED(x) (_WSTATUS(x) == 0)
#define WEXITSTATUS(x) (((x) >> 8) & 0x000000ff)
#define WIFSIGNALED(x) (_WSTATUS(x) != _WSTOPPED && _WSTATUS(x) != 0)
#define WTERMSIG(x) (_WSTATUS(x))
#define WIFSTOPPED(x) (_WSTATUS(x) == _WSTOPPED && WSTOPSIG(x) != 0x13)
#define WSTOPSIG(x) ((x) >> 8)
__BEGIN_DECLS
pid_t wait(int*);
pid_t waitpid(pid_t, int*, int);
__END_DECLS
#endif
