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
Error toError(NSError* error);

}  // namespace mac
}  // namespace platform
