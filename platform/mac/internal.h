// What the macOS backend's files share: the Impl of each seam type, holding
// its Foundation or AppKit object under ARC, and the conversions.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <string>
#include <string_view>

#include "platform/mac/strings.h"
#include "platform/macos_services.h"

namespace platform {

struct FileURL::Impl {
  NSURL* url;
};

struct Data::Impl {
  NSData* data;
};

struct RunningApplication::Impl {
  NSRunningApplication* application;
};

struct WorkspaceOpenConfiguration::Impl {
  NSWorkspaceOpenConfiguration* configuration;
};

struct Timer::Impl {
  NSTimer* timer;
  Block block;
};

namespace mac {

FileURL makeFileURL(NSURL* url);
// The length of the UTF-8 sequence at `at` in `text`, already known to be
// well-formed text; 0 where it is cut short.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);
UTF32Char decodeUTF8(std::string_view text, std::size_t at, std::size_t length);
Error toError(NSError* error);

}  // namespace mac
}  // namespace platform
