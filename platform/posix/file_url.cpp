#include <unistd.h>

#include <cerrno>

#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/posix_values.h"

namespace platform {
namespace posix {

std::string appendPath(std::string_view base, std::string_view relative) {
  // At most one slash is added for each component, and each comes from
  // `relative`: room for all of them at once.
  std::string path;
  path.reserve(base.size() + relative.size() + 1);
  path.append(base);
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) {
      end = relative.size();
    }
    std::string_view component = relative.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (path.empty() || path.back() != '/') {
        path += '/';
      }
      path += component;
    }
    start = end + 1;
  }
  return path.empty() ? std::string("/") : path;
}

}  // namespace posix

FileURL FileURL::fileURLWithPath(std::string_view path) {
  std::string base = "/";
  if (path.empty() || path.front() != '/') {
    // getcwd may need more than PATH_MAX, so the buffer grows until it fits.
    std::string cwd(256, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) {
        cwd = "/";
        break;
      }
      cwd.resize(cwd.size() * 2);
    }
    base = cwd.c_str();
  }
  return FileURL(std::make_unique<Impl>(Impl{posix::appendPath(base, path)}));
}

FileURL::FileURL(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileURL::FileURL(const FileURL& other)
    : impl_(std::make_unique<Impl>(*other.impl_)) {}
FileURL& FileURL::operator=(const FileURL& other) {
  if (this != &other) {
    impl_ = std::make_unique<Impl>(*other.impl_);
  }
  return *this;
}
FileURL::FileURL(FileURL&& other) noexcept
    : impl_(std::make_unique<Impl>(std::move(*other.impl_))) {}
FileURL& FileURL::operator=(FileURL&& other) noexcept {
  impl_->path.swap(other.impl_->path);
  return *this;
}
FileURL::~FileURL() = default;

FileURL FileURL::URLByAppendingPathComponent(
    std::string_view relativePath) const {
  return FileURL(std::make_unique<Impl>(
      Impl{posix::appendPath(impl_->path, relativePath)}));
}

void FileURL::removeLastPathComponent() {
  std::string& path = impl_->path;
  std::size_t slash = path.rfind('/');
  // The root stays the root: it has no last component to remove.
  path.erase(slash == 0 ? 1 : slash);
}

std::string FileURL::pathExtension() const {
  std::string_view path = impl_->path;
  std::string_view last = path.substr(path.rfind('/') + 1);
  std::size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string()
                                       : std::string(last.substr(dot + 1));
}

std::string FileURL::path() const { return impl_->path; }

}  // namespace platform
