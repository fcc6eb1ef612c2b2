#include <memory>
#include <string>
#include <utility>

#include "platform/posix/posix_values.h"

namespace platform {
namespace posix {

Data makeData(std::string bytes) {
  return Data(std::make_unique<Data::Impl>(Data::Impl{std::move(bytes)}));
}

const std::string& bytesOf(const Data& data) { return data.impl().bytes; }

}  // namespace posix

Data::Data(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Data::Data(const Data& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Data& Data::operator=(const Data& other) {
  if (this != &other) {
    impl_ = std::make_unique<Impl>(*other.impl_);
  }
  return *this;
}
Data::Data(Data&& other) noexcept
    : impl_(std::make_unique<Impl>(std::move(*other.impl_))) {}
Data& Data::operator=(Data&& other) noexcept {
  impl_->bytes.swap(other.impl_->bytes);
  return *this;
}
Data::~Data() = default;

std::size_t Data::length() const { return impl_->bytes.size(); }

}  // namespace platform
