// The keep-alive kit on macOS: the login item is the agent's SMAppService,
// the flag lies in the container Foundation gives for the group, and the
// graceful quit goes through the distributed notification center, delivered
// at once (the agent is never the active application).
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <Security/Security.h>
#import <ServiceManagement/ServiceManagement.h>

// Before sys/mount.h, whose structures take their sizes from it.
#include <sys/param.h>

#include <errno.h>
#include <libproc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mounts.h"
#include "kit/keepalive_platform.h"
#include "platform/mac/strings.h"

namespace keepalive::system {
namespace {

using platform::mac::fromNSString;
using platform::mac::toNSString;

SMAppService* serviceOf(const Agent& agent) {
  return
      [SMAppService loginItemServiceWithIdentifier:toNSString(agent.bundleId)];
}

// A step's failure from the system's own error, kept whole beneath it.
StepError stepError(NSError* error, const char* otherwise) {
  if (error == nil) {
    return {otherwise, std::nullopt};
  }
  return {fromNSString(error.localizedDescription),
          SystemError{fromNSString(error.domain),
                      static_cast<long long>(error.code),
                      fromNSString(error.localizedDescription)}};
}

// SZOMB of <sys/proc.h>: the process has ended and waits to be collected.
constexpr uint32_t kZombie = 5;

std::optional<proc_bsdinfo> bsdInfo(int pid) {
  proc_bsdinfo info{};
  if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) !=
      static_cast<int>(sizeof info)) {
    return std::nullopt;
  }
  return info;
}

std::uint64_t startOf(const proc_bsdinfo& info) {
  return info.pbi_start_tvsec * 1000000 + info.pbi_start_tvusec;
}

// The identifier of the bundle whose Contents/MacOS holds `executable`, or
// empty. Each Info.plist is read once for as long as it stays the same
// file, unchanged.
std::string bundleIdentifierOf(const std::string& executable) {
  // Never destroyed: a read on the kit's status queue may still scan while
  // the application exits and its exit handlers run.
  static std::mutex& mutex = *new std::mutex;
  static auto& identifiers = *new std::map<std::string, std::string>;
  const auto at = executable.rfind("/Contents/MacOS/");
  if (at == std::string::npos) {
    return {};
  }
  const std::string plist = executable.substr(0, at) + "/Contents/Info.plist";
  struct stat info {};
  if (stat(plist.c_str(), &info) != 0) {
    return {};
  }
  const std::string key =
      plist + "|" + std::to_string(info.st_dev) + "|" +
      std::to_string(info.st_ino) + "|" + std::to_string(info.st_mtime) + "|" +
      std::to_string(info.st_ctime) + "|" + std::to_string(info.st_size);
  std::lock_guard lock(mutex);
  if (const auto found = identifiers.find(key); found != identifiers.end()) {
    return found->second;
  }
  std::string identifier;
  if (const auto strings = readInfoStrings(plist)) {
    if (const auto id = strings->find("CFBundleIdentifier");
        id != strings->end()) {
      identifier = id->second;
    }
  }
  identifiers[key] = identifier;
  return identifier;
}

// The pids of this user's processes, from the kernel; none when it will
// not tell (a sandbox may refuse).
std::optional<std::vector<pid_t>> pidsOfThisUser() {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int needed = proc_listpids(PROC_UID_ONLY, getuid(), nullptr, 0);
    if (needed <= 0) {
      return std::nullopt;
    }
    // Room for processes that start meanwhile.
    std::vector<pid_t> pids(static_cast<std::size_t>(needed) / sizeof(pid_t) +
                            64);
    const int filled =
        proc_listpids(PROC_UID_ONLY, getuid(), pids.data(),
                      static_cast<int>(pids.size() * sizeof(pid_t)));
    if (filled <= 0) {
      return std::nullopt;
    }
    if (static_cast<std::size_t>(filled) < pids.size() * sizeof(pid_t)) {
      pids.resize(static_cast<std::size_t>(filled) / sizeof(pid_t));
      std::erase(pids, 0);
      return pids;
    }
  }
  return std::nullopt;
}

std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr),
                                              &free);
  return real ? std::string(real.get()) : path;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readInfoStrings(
    const std::string& path) {
  @autoreleasepool {
    NSError* error = nil;
    NSDictionary* dictionary = [NSDictionary
        dictionaryWithContentsOfURL:[NSURL fileURLWithPath:toNSString(path)]
                              error:&error];
    if (dictionary == nil) {
      return std::nullopt;
    }
    std::map<std::string, std::string> strings;
    for (id key in dictionary) {
      id value = [dictionary objectForKey:key];
      if ([key isKindOfClass:[NSString class]] &&
          [value isKindOfClass:[NSString class]]) {
        strings[fromNSString(key)] = fromNSString(value);
      }
    }
    return strings;
  }
}

LoginItemReport loginItemStatus(const Agent& agent) {
  @autoreleasepool {
    switch (serviceOf(agent).status) {
      case SMAppServiceStatusEnabled:
        return {LoginItem::kEnabled, "registered and allowed to run"};
      case SMAppServiceStatusRequiresApproval:
        return {LoginItem::kRequiresApproval,
                "registered; the user must allow it in System Settings"};
      case SMAppServiceStatusNotFound:
        return {LoginItem::kNotFound, "the system finds no login item " +
                                          agent.bundleId +
                                          " in this application"};
      case SMAppServiceStatusNotRegistered:
      default:
        return {LoginItem::kNotRegistered, "not registered"};
    }
  }
}

std::optional<std::string> whyLoginItemIsOutOfReach(
    const Agent&, const std::string& mainApp) {
  // The system ties a login item to the application whose code registers
  // it: this process must run from inside that application's bundle.
  @autoreleasepool {
    const std::string executable =
        realPath(fromNSString(NSBundle.mainBundle.executablePath));
    const std::string bundle = realPath(mainApp);
    for (const char* folder : {"/Contents/MacOS/", "/Contents/Helpers/"}) {
      if (executable.starts_with(bundle + folder)) {
        return std::nullopt;
      }
    }
    return "this program (" + executable + ") does not run from inside " +
           bundle +
           " (Contents/MacOS or Contents/Helpers), and macOS ties a login "
           "item to the application that registers it";
  }
}

StepError registerLoginItem(const Agent& agent) {
  @autoreleasepool {
    NSError* error = nil;
    if ([serviceOf(agent) registerAndReturnError:&error]) {
      return {};
    }
    // The answer alone does not say how the item stands: SMAppService
    // answers kSMErrorAlreadyRegistered, other errors or success for an
    // item registered already, and kSMErrorLaunchDeniedByUser for one the
    // user switched off. The kit reads the status next and decides by it.
    return stepError(error, "the system refused the login item");
  }
}

StepError unregisterLoginItem(const Agent& agent) {
  @autoreleasepool {
    // An item that is not registered answers kSMErrorJobNotFound, which the
    // kit takes for done once it has read the status.
    NSError* error = nil;
    if ([serviceOf(agent) unregisterAndReturnError:&error]) {
      return {};
    }
    return stepError(error, "the system did not remove the login item");
  }
}

void launchAgent(const Agent& agent, AgentLaunched completion) {
  @autoreleasepool {
    NSWorkspaceOpenConfiguration* configuration =
        [NSWorkspaceOpenConfiguration configuration];
    configuration.activates = NO;
    // The block keeps its own copy of the completion, for as long as the
    // workspace keeps the block.
    auto done = std::make_shared<AgentLaunched>(std::move(completion));
    [NSWorkspace.sharedWorkspace
        openApplicationAtURL:[NSURL
                                 fileURLWithPath:toNSString(agent.bundlePath)]
               configuration:configuration
           completionHandler:^(NSRunningApplication* app, NSError* error) {
             if (app == nil) {
               (*done)(std::nullopt,
                       stepError(error, "the agent did not start"));
               return;
             }
             const pid_t pid = app.processIdentifier;
             const auto info = bsdInfo(pid);
             (*done)(Process{pid, info ? startOf(*info) : 0}, {});
           }];
  }
}

void terminate(const Process& process) {
  if (stillRuns(process)) {
    kill(process.pid, SIGTERM);  // a sandbox may refuse: nothing more to do
  }
}

std::string postNotification(const std::string& name,
                             const std::optional<std::string>& object,
                             int* delivered) {
  @autoreleasepool {
    [NSDistributedNotificationCenter.defaultCenter
        postNotificationName:toNSString(name)
                      object:object ? toNSString(*object) : nil
                    userInfo:nil
          deliverImmediately:YES];
    if (delivered != nullptr) {
      *delivered = -1;  // the center tells nothing back
    }
    return {};
  }
}

std::string approvalAdvice() {
  // macOS 15 renamed the pane that lists login items.
  const bool renamed = [NSProcessInfo.processInfo
      isOperatingSystemAtLeastVersion:NSOperatingSystemVersion{15, 0, 0}];
  return std::string("the user must allow the login item in System "
                     "Settings, General, ") +
         (renamed ? "Login Items & Extensions" : "Login Items") +
         " (openLoginItemsSettings opens that page)";
}

std::optional<std::string> whyGroupIsNotEntitled(const std::string& group) {
  @autoreleasepool {
    SecTaskRef task = SecTaskCreateFromSelf(nullptr);
    if (task == nullptr) {
      return std::nullopt;  // cannot tell
    }
    id groups = CFBridgingRelease(SecTaskCopyValueForEntitlement(
        task, (__bridge CFStringRef) @"com.apple.security.application-groups",
        nullptr));
    CFRelease(task);
    if ([groups isKindOfClass:[NSArray class]]) {
      for (id entry in (NSArray*)groups) {
        if ([entry isKindOfClass:[NSString class]] &&
            fromNSString(entry) == group) {
          return std::nullopt;
        }
      }
    }
    return "this application's entitlements do not hold the application "
           "group " +
           group +
           ": the system gives its container's place all the same, but "
           "refuses the files in it (or, on macOS 15, asks the user)";
  }
}

bool losesLoginItems() {
  return true;  // moving the application, or a reset, drops its login item
}

bool onReadOnlyVolume(const std::string& path) {
  // From the kernel's list of mounts, never from the volume itself: one
  // that stops answering (a dying network mount) would hold the asking
  // thread in the kernel, and with it the process's end. MNT_NOWAIT gives
  // what the kernel has without asking each file system (getfsstat(2)). A
  // translocated application runs from a read-only mount of its own, and
  // a disk image is mounted read-only: both carry MNT_RDONLY.
  std::vector<struct statfs> mounts;
  for (int tries = 0; tries < 3; ++tries) {
    const int count = getfsstat(nullptr, 0, MNT_NOWAIT);
    if (count <= 0) {
      return false;
    }
    mounts.resize(static_cast<std::size_t>(count) + 8);
    const int listed = getfsstat(
        mounts.data(), static_cast<int>(mounts.size() * sizeof(struct statfs)),
        MNT_NOWAIT);
    if (listed < 0) {
      return false;
    }
    if (static_cast<std::size_t>(listed) < mounts.size()) {
      mounts.resize(static_cast<std::size_t>(listed));
      std::vector<base::Mount> table;
      for (const struct statfs& mount : mounts) {
        table.push_back({mount.f_mntonname, (mount.f_flags & MNT_RDONLY) != 0});
      }
      const auto holding = base::mountHolding(table, path);
      return holding && holding->readOnly;
    }
  }
  return false;  // mounts kept coming: cannot tell
}

std::vector<Process> runningProcesses(const std::string& bundleId) {
  std::vector<pid_t> candidates;
  // Where the kernel will not list processes, or lists them but will not
  // say what some process of this user runs (a sandbox may refuse
  // proc_pidpath with EPERM), AppKit's list finds them too; once found,
  // each is followed through the kernel all the same.
  bool refused = false;
  if (const auto pids = pidsOfThisUser()) {
    for (const pid_t pid : *pids) {
      char path[PROC_PIDPATHINFO_MAXSIZE];
      if (proc_pidpath(pid, path, sizeof path) <= 0) {
        refused = refused || errno == EPERM;
        continue;
      }
      if (bundleIdentifierOf(path) == bundleId) {
        candidates.push_back(pid);
      }
    }
  } else {
    refused = true;
  }
  if (refused) {
    // Added to what the kernel did say (AppKit's list lags behind on the
    // main thread, until its run loop turns).
    @autoreleasepool {
      for (NSRunningApplication* app in [NSRunningApplication
               runningApplicationsWithBundleIdentifier:toNSString(bundleId)]) {
        if (std::find(candidates.begin(), candidates.end(),
                      app.processIdentifier) == candidates.end()) {
          candidates.push_back(app.processIdentifier);
        }
      }
    }
  }
  std::vector<Process> processes;
  for (const pid_t pid : candidates) {
    const auto info = bsdInfo(pid);
    if (!info) {
      processes.push_back({pid, 0});  // followed by its pid alone
    } else if (info->pbi_status != kZombie) {
      processes.push_back({pid, startOf(*info)});
    }
  }
  return processes;
}

std::string executableOf(const Process& process) {
  char path[PROC_PIDPATHINFO_MAXSIZE];
  return proc_pidpath(process.pid, path, sizeof path) > 0 ? std::string(path)
                                                          : std::string();
}

bool stillRuns(const Process& process) {
  const auto info = bsdInfo(process.pid);
  if (!info) {
    // Not told (a sandbox): there while the pid is.
    return kill(process.pid, 0) == 0 || errno == EPERM;
  }
  return info->pbi_status != kZombie &&
         (process.started == 0 || startOf(*info) == process.started);
}

std::chrono::steady_clock::time_point steadyNow() {
  return std::chrono::steady_clock::now();
}

void sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::optional<QuitAppleEvent> quitEventBeingHandled() {
  @autoreleasepool {
    // Only the main thread handles Apple events; elsewhere this is nil.
    NSAppleEventDescriptor* event =
        NSAppleEventManager.sharedAppleEventManager.currentAppleEvent;
    if (event == nil || event.eventClass != kCoreEventClass ||
        event.eventID != kAEQuitApplication) {
      return std::nullopt;
    }
    // Apple's documentation gives the reason as a parameter of the event;
    // some senders have given it as an attribute. Either counts.
    NSAppleEventDescriptor* reason =
        [event paramDescriptorForKeyword:kAEQuitReason];
    if (reason == nil) {
      reason = [event attributeDescriptorForKeyword:kAEQuitReason];
    }
    if (reason == nil) {
      return QuitAppleEvent{};
    }
    return QuitAppleEvent{static_cast<std::uint32_t>(reason.typeCodeValue)};
  }
}

bool onMainThread() { return NSThread.isMainThread; }

}  // namespace keepalive::system
