// quorvantis-post NAME [OBJECT] on macOS: posts the distributed notification
// NAME, with OBJECT as its object when given, on the default distributed
// center, delivered at once even to a receiver that the system suspended
// (an agent in the background is exactly that).
#import <Foundation/Foundation.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
    std::fprintf(stderr,
                 "usage: quorvantis-post NAME [OBJECT]\n"
                 "Posts the distributed notification NAME to every observer "
                 "of this user.\n");
    return 2;
  }
  @autoreleasepool {
    NSString* name = [NSString stringWithUTF8String:argv[1]];
    NSString* object =
        argc == 3 ? [NSString stringWithUTF8String:argv[2]] : nil;
    if (name == nil || (argc == 3 && object == nil)) {
      std::fprintf(stderr, "quorvantis-post: NAME and OBJECT must be UTF-8\n");
      return 2;
    }
    [[NSDistributedNotificationCenter defaultCenter] postNotificationName:name
                                                                   object:object
                                                                 userInfo:nil
                                                       deliverImmediately:YES];
  }
  // The center reports nothing back: who received it cannot be known here.
  std::printf("posted %s\n", argv[1]);
  return 0;
}
