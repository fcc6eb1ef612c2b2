// mirror_mount MOUNTPOINT SOURCE: a FUSE file system that serves the folder
// SOURCE as it is, read-only (stat, folders, links, reads), but never
// answers a question about the volume itself (statfs): a network mount
// whose server still serves files but no longer its figures. Whoever asks
// waits in the kernel until this server ends; its pid is written to
// MOUNTPOINT.stuck-statfs.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/stuck_callers.h"

namespace {

std::string source;    // the folder served
std::string stuckLog;  // <mount point>.stuck-statfs

std::string real(const char* path) { return source + path; }

int getattr(const char* path, struct stat* info, fuse_file_info*) {
  return lstat(real(path).c_str(), info) == 0 ? 0 : -errno;
}

int readlink(const char* path, char* buffer, size_t size) {
  const ssize_t length = ::readlink(real(path).c_str(), buffer, size - 1);
  if (length < 0) {
    return -errno;
  }
  buffer[length] = '\0';
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
            fuse_file_info*, fuse_readdir_flags) {
  DIR* folder = opendir(real(path).c_str());
  if (folder == nullptr) {
    return -errno;
  }
  while (const dirent* entry = ::readdir(folder)) {
    fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
  }
  closedir(folder);
  return 0;
}

int open(const char* path, fuse_file_info* file) {
  const int fd = ::open(real(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -errno;
  }
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int read(const char*, char* buffer, size_t size, off_t offset,
         fuse_file_info* file) {
  const ssize_t count = pread(static_cast<int>(file->fh), buffer, size, offset);
  return count < 0 ? -errno : static_cast<int>(count);
}

int release(const char*, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

int statfs(const char*, struct statvfs*) {
  testing_support::logStuckCaller(stuckLog);
  for (;;) {
    pause();  // never answers
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  source = argv[2];
  stuckLog = std::string(argv[1]) + ".stuck-statfs";
  fuse_operations operations{};
  operations.getattr = getattr;
  operations.readlink = readlink;
  operations.readdir = readdir;
  operations.open = open;
  operations.read = read;
  operations.release = release;
  operations.statfs = statfs;
  // Foreground, read-only, threads enough for the stuck questions, and no
  // caching of attributes.
  char* arguments[] = {
      argv[0],
      const_cast<char*>("-f"),
      const_cast<char*>("-o"),
      const_cast<char*>("ro,attr_timeout=0,entry_timeout=0,max_threads=64"),
      argv[1],
      nullptr};
  return fuse_main(5, arguments, &operations, nullptr);
}
