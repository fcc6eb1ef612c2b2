// stalled_mount MOUNTPOINT EXECUTABLE: a FUSE file system that stands for a
// network mount whose server has died. It serves one bundle,
// /Stalled.app, whose Contents/MacOS/Stalled is a copy of EXECUTABLE, so
// that a process can run from it, and whose Contents/Info.plist answers
// stat but never answers open: whoever opens it waits in the kernel until
// this server ends.
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::string program;  // the bytes served as the executable

constexpr std::string_view kInfoPlist = "/Stalled.app/Contents/Info.plist";
constexpr std::string_view kExecutable = "/Stalled.app/Contents/MacOS/Stalled";

bool isFolder(std::string_view path) {
  return path == "/" || path == "/Stalled.app" ||
         path == "/Stalled.app/Contents" ||
         path == "/Stalled.app/Contents/MacOS";
}

int getattr(const char* path, struct stat* info, fuse_file_info*) {
  std::memset(info, 0, sizeof *info);
  const std::string_view name = path;
  if (isFolder(name)) {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
  } else if (name == kInfoPlist) {
    info->st_mode = S_IFREG | 0644;
    info->st_nlink = 1;
    info->st_size = 200;
  } else if (name == kExecutable) {
    info->st_mode = S_IFREG | 0755;
    info->st_nlink = 1;
    info->st_size = static_cast<off_t>(program.size());
  } else {
    return -ENOENT;
  }
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
            fuse_file_info*, fuse_readdir_flags) {
  const std::string_view name = path;
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  if (name == "/") {
    fill(buffer, "Stalled.app", nullptr, 0, fuse_fill_dir_flags{});
  } else if (name == "/Stalled.app") {
    fill(buffer, "Contents", nullptr, 0, fuse_fill_dir_flags{});
  } else if (name == "/Stalled.app/Contents") {
    fill(buffer, "Info.plist", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "MacOS", nullptr, 0, fuse_fill_dir_flags{});
  } else if (name == "/Stalled.app/Contents/MacOS") {
    fill(buffer, "Stalled", nullptr, 0, fuse_fill_dir_flags{});
  } else {
    return -ENOENT;
  }
  return 0;
}

int open(const char* path, fuse_file_info*) {
  if (std::string_view(path) == kInfoPlist) {
    for (;;) {
      pause();  // never answers
    }
  }
  return std::string_view(path) == kExecutable ? 0 : -ENOENT;
}

int read(const char* path, char* buffer, size_t size, off_t offset,
         fuse_file_info*) {
  if (std::string_view(path) != kExecutable) {
    return -EIO;
  }
  if (static_cast<std::size_t>(offset) >= program.size()) {
    return 0;
  }
  const std::size_t count =
      std::min(size, program.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, program.data() + offset, count);
  return static_cast<int>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  program.assign(std::istreambuf_iterator<char>(in), {});
  if (program.empty()) {
    return 1;
  }
  fuse_operations operations{};
  operations.getattr = getattr;
  operations.readdir = readdir;
  operations.open = open;
  operations.read = read;
  // Foreground, several threads (the stuck open holds one), and no caching
  // of attributes, so every stat reaches this server.
  char* arguments[] = {argv[0],
                       const_cast<char*>("-f"),
                       const_cast<char*>("-o"),
                       const_cast<char*>("attr_timeout=0,entry_timeout=0"),
                       argv[1],
                       nullptr};
  return fuse_main(5, arguments, &operations, nullptr);
}
