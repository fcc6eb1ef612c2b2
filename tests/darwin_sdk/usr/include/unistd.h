#ifndef _UNISTD_H_
#define _UNISTD_H_
#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#define F_OK 0
#define X_OK (1 << 0)
#define W_OK (1 << 1)
#define R_OK (1 << 2)
#define _SC_OPEN_MAX 5
#define _SC_PAGESIZE 29
#define _SC_NPROCESSORS_ONLN 58
#define _PC_PATH_MAX 5
#define _PC_NAME_MAX 4

__BEGIN_DECLS
void _exit(int) __attribute__((__noreturn__));
int access(const char*, int);
unsigned int alarm(unsigned int);
int chdir(const char*);
int close(int);
int dup(int);
int dup2(int, int);
int execv(const char*, char* const*);
int execve(const char*, char* const*, char* const*);
int execvp(const char*, char* const*);
pid_t fork(void);
long fpathconf(int, int);
int fsync(int);
int ftruncate(int, off_t);
char* getcwd(char*, size_t);
gid_t getegid(void);
uid_t geteuid(void);
gid_t getgid(void);
pid_t getpid(void);
pid_t getppid(void);
uid_t getuid(void);
int isatty(int);
int link(const char*, const char*);
off_t lseek(int, off_t, int);
long pathconf(const char*, int);
int pipe(int[2]);
ssize_t pread(int, void*, size_t, off_t);
ssize_t read(int, void*, size_t);
ssize_t readlink(const char*, char*, size_t);
ssize_t readlinkat(int, const char*, char*, size_t);
int rmdir(const char*);
pid_t setsid(void);
unsigned int sleep(unsigned int);
int symlink(const char*, const char*);
long sysconf(int);
int truncate(const char*, off_t);
int unlink(const char*);
int unlinkat(int, const char*, int);
int usleep(useconds_t);
ssize_t write(int, const void*, size_t);
int getentropy(void*, size_t);
__END_DECLS
#endif
