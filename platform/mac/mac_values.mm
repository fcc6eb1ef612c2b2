// File URLs, data, text and dates on Foundation.
#import <Foundation/Foundation.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mac/mac_internal.h"
#include "platform/macos_services.h"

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
                                                DataReadingOptions options,
                                                Error* error) {
  @autoreleasepool {
    NSError* failure = nil;
    NSData* data = [NSData dataWithContentsOfURL:url.impl().url
                                         options:options
                                           error:&failure];
    if (data == nil) {
      if (error != nullptr) {
        *error = mac::toError(failure);
      }
      return std::nullopt;
    }
    return Data(std::make_unique<Impl>(Impl{data}));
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
  @autoreleasepool {
    NSData* bytes = data.impl().data;
    NSString* text = [[NSString alloc] initWithData:bytes
                                           encoding:NSUTF8StringEncoding];
    if (text == nil) {
      return std::nullopt;
    }
    // Exactly one leading byte-order mark goes, whether or not the decoder
    // already took it: count the marks in the bytes and in the text.
    static const unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
    NSUInteger marksInBytes = 0;
    while ((marksInBytes + 1) * 3 <= bytes.length &&
           std::memcmp(static_cast<const unsigned char*>(bytes.bytes) +
                           marksInBytes * 3,
                       kMark, 3) == 0) {
      ++marksInBytes;
    }
    NSUInteger marksInText = 0;
    while (marksInText < text.length &&
           [text characterAtIndex:marksInText] == 0xFEFF) {
      ++marksInText;
    }
    const NSUInteger keep = marksInBytes > 0 ? marksInBytes - 1 : 0;
    if (marksInText > keep) {
      text = [text substringFromIndex:marksInText - keep];
    }
    return mac::fromNSString(text);
  }
}

std::string stringByTrimmingWhitespaceAndNewlines(std::string_view text) {
  @autoreleasepool {
    return mac::fromNSString([mac::toNSString(text)
        stringByTrimmingCharactersInSet:[NSCharacterSet
                                            whitespaceAndNewlineCharacterSet]]);
  }
}

Date Date::date() {
  @autoreleasepool {
    return Date([NSDate date].timeIntervalSince1970);
  }
}

}  // namespace platform
