// File URLs, data, text and dates on Foundation.
#import <Foundation/Foundation.h>

#include <time.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/system_calls.h"
#include "base/utf8.h"
#include "platform/mac/internal.h"
#include "platform/macos_services.h"
#include "platform/posix/checked_open.h"

namespace platform {

namespace mac {

NSString* toNSString(std::string_view text) {
  NSString* string = [[NSString alloc] initWithBytes:text.data()
                                              length:text.size()
                                            encoding:NSUTF8StringEncoding];
  return string != nil ? string : @"";
}

std::string fromNSString(NSString* string) {
  NSData* bytes = [string dataUsingEncoding:NSUTF8StringEncoding];
  return std::string(static_cast<const char*>(bytes.bytes), bytes.length);
}

FileURL makeFileURL(NSURL* url) {
  return FileURL(std::make_unique<FileURL::Impl>(FileURL::Impl{url}));
}

Error toError(NSError* error) {
  if (error == nil) {
    return Error{};
  }
  return Error{fromNSString(error.domain),
               static_cast<std::int64_t>(error.code),
               fromNSString(error.localizedDescription)};
}

}  // namespace mac

FileURL FileURL::fileURLWithPath(std::string_view path) {
  @autoreleasepool {
    return mac::makeFileURL([NSURL fileURLWithPath:mac::toNSString(path)]);
  }
}

FileURL::FileURL(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileURL::FileURL(const FileURL& other)
    : impl_(std::make_unique<Impl>(*other.impl_)) {}
FileURL& FileURL::operator=(const FileURL& other) {
  impl_->url = other.impl_->url;
  return *this;
}
FileURL::FileURL(FileURL&& other) noexcept
    : impl_(std::make_unique<Impl>(*other.impl_)) {}
FileURL& FileURL::operator=(FileURL&& other) noexcept {
  impl_->url = other.impl_->url;
  return *this;
}
FileURL::~FileURL() = default;

FileURL FileURL::URLByAppendingPathComponent(
    std::string_view relativePath) const {
  @autoreleasepool {
    return mac::makeFileURL(
        [impl_->url URLByAppendingPathComponent:mac::toNSString(relativePath)]);
  }
}

void FileURL::removeLastPathComponent() {
  @autoreleasepool {
    impl_->url = impl_->url.URLByDeletingLastPathComponent;
  }
}

std::string FileURL::pathExtension() const {
  @autoreleasepool {
    return mac::fromNSString(impl_->url.pathExtension);
  }
}

std::string FileURL::path() const {
  @autoreleasepool {
    return mac::fromNSString(impl_->url.path);
  }
}

std::optional<Data> Data::dataWithContentsOfURL(const FileURL& url,
                                                DataReadingOptions /*options*/,
                                                Error* error,
                                                std::size_t maxLength) {
  @autoreleasepool {
    // Foundation's whole-file read would wait on a FIFO and read any length,
    // so the file is read as every backend reads one.
    const std::optional<std::string> bytes =
        posix::readRegularFile(url.path(), maxLength, error);
    if (!bytes) {
      return std::nullopt;
    }
    return Data(std::make_unique<Impl>(
        Impl{[NSData dataWithBytes:bytes->data() length:bytes->size()]}));
  }
}

Data::Data(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Data::Data(const Data& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Data& Data::operator=(const Data& other) {
  impl_->data = other.impl_->data;
  return *this;
}
Data::Data(Data&& other) noexcept
    : impl_(std::make_unique<Impl>(*other.impl_)) {}
Data& Data::operator=(Data&& other) noexcept {
  impl_->data = other.impl_->data;
  return *this;
}
Data::~Data() = default;

std::size_t Data::length() const { return impl_->data.length; }

std::optional<std::string> stringWithUTF8Data(const Data& data) {
  // Decided on the bytes, not by Foundation's decoder: NSString drops a
  // leading byte-order mark as it decodes, and may drop a second one, which
  // is text that must stay.
  NSData* bytes = data.impl().data;
  return base::utf8Text(
      std::string_view(static_cast<const char*>(bytes.bytes), bytes.length));
}

std::string stringByTrimmingWhitespaceAndNewlines(std::string_view text) {
  @autoreleasepool {
    // The text is already decoded: it is trimmed code point by code point
    // against the platform's set, not turned into an NSString again, since
    // that decoding would drop a leading U+FEFF that must stay.
    NSCharacterSet* set = [NSCharacterSet whitespaceAndNewlineCharacterSet];
    const auto isSpace = [&](std::string_view sequence) {
      return [set longCharacterIsMember:static_cast<UTF32Char>(
                                            base::decodeSequence(sequence))];
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t length =
          base::wellFormedSequenceLength(text.substr(begin));
      if (length == 0 || !isSpace(text.substr(begin, length))) {
        break;
      }
      begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
      std::size_t start = end - 1;
      while (start > begin &&
             (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
      }
      const std::string_view sequence = text.substr(start, end - start);
      if (base::wellFormedSequenceLength(sequence) != sequence.size() ||
          !isSpace(sequence)) {
        break;
      }
      end = start;
    }
    return std::string(text.substr(begin, end - begin));
  }
}

Date Date::date() {
  @autoreleasepool {
    return Date([NSDate date].timeIntervalSince1970);
  }
}

double secondsSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace platform
