// The macOS backend's front door for the keep-alive kit: text across the
// seam is UTF-8 in std::string, and these are the conversions to and from
// Foundation's strings that the backend uses itself.
#pragma once

#import <Foundation/Foundation.h>

#include <string>
#include <string_view>

namespace platform::mac {

NSString* toNSString(std::string_view text);
std::string fromNSString(NSString* string);

}  // namespace platform::mac
