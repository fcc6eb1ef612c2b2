// What this Mac answers for a login item, row by row of the table the kit's
// double answers by (tests/kit/login_item_answers.md): run as the
// executable of an application whose Contents/Library/LoginItems holds the
// helper `identifier`, it registers it, registers it again, unregisters it
// and unregisters it again, printing for each call the error's domain and
// code (or none) and the status read afterwards. It changes nothing else
// and leaves the item unregistered.
#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include <stddef.h>
#include <stdio.h>

static const char* statusName(SMAppServiceStatus status) {
  switch (status) {
    case SMAppServiceStatusNotRegistered:
      return "notRegistered";
    case SMAppServiceStatusEnabled:
      return "enabled";
    case SMAppServiceStatusRequiresApproval:
      return "requiresApproval";
    case SMAppServiceStatusNotFound:
      return "notFound";
  }
  return "unknown";
}

// One call's line: "register-new (notRegistered): error none, status
// enabled".
static void report(const char* row, SMAppServiceStatus before, BOOL done,
                   NSError* error, SMAppService* service) {
  printf("%s (%s): error ", row, statusName(before));
  if (done) {
    printf("none");
  } else {
    printf("%s %ld \"%s\"", error.domain.UTF8String, (long)error.code,
           error.localizedDescription.UTF8String);
  }
  printf(", status %s\n", statusName(service.status));
}

int main(int argc, char** argv) {
  @autoreleasepool {
    if (argc != 2) {
      fprintf(stderr, "usage: %s HELPER-BUNDLE-IDENTIFIER\n", argv[0]);
      return 2;
    }
    SMAppService* service = [SMAppService
        loginItemServiceWithIdentifier:[NSString stringWithUTF8String:argv[1]]];
    printf("status at start: %s\n", statusName(service.status));
    const struct {
      const char* row;
      BOOL registers;
    } calls[] = {{"register", YES},
                 {"register again", YES},
                 {"unregister", NO},
                 {"unregister again", NO}};
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
      const SMAppServiceStatus before = service.status;
      NSError* error = nil;
      const BOOL done = calls[i].registers
                            ? [service registerAndReturnError:&error]
                            : [service unregisterAndReturnError:&error];
      report(calls[i].row, before, done, error, service);
    }
    return 0;
  }
}
