// The one seam between the agent and the operating system.
//
// Every operation the agent asks of the system is declared here, named after
// the AppKit and Foundation operation it stands for. The header holds no
// platform code: CMake links exactly one backend behind it, the AppKit and
// Foundation backend on macOS (platform/mac), our own backend on Linux
// (platform/linux), or the test double (tests/fake) in unit tests.
//
// Types that wrap a platform object keep it behind an opaque Impl that each
// backend defines. Text crosses the seam as UTF-8 in std::string; a backend
// converts it to and from its own string type at the call.
//
// Unless an operation says otherwise, it must be called on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An error reported by the platform. Callers of the agent never look inside;
// tests and tools may print it.
struct Error {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;
};

// ---------------------------------------------------------------------------
// File URLs (NSURL with the file scheme): value objects.

class FileURL {
 public:
  // A file URL for an absolute path. A relative path is taken relative to the
  // current working folder at the time of the call.
  static FileURL fileURLWithPath(std::string_view path);

  FileURL(const FileURL& other);
  FileURL& operator=(const FileURL& other);
  FileURL(FileURL&& other) noexcept;
  FileURL& operator=(FileURL&& other) noexcept;
  ~FileURL();

  // A new URL with `relativePath` appended; each slash in it separates one
  // path component from the next.
  FileURL URLByAppendingPathComponent(std::string_view relativePath) const;

  // Goes up one folder, in place. Never fails; above the file-system root the
  // result is the platform's, and never has a path extension of "app".
  void removeLastPathComponent();

  // The text after the last dot of the last path component, without the dot;
  // empty when that component has no dot. A trailing slash is not a
  // component.
  std::string pathExtension() const;

  // The file-system path, without a trailing slash except for the root.
  std::string path() const;

  struct Impl;
  explicit FileURL(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Bytes (NSData) and text.

using DataReadingOptions = std::uint64_t;

class Data {
 public:
  // No limit on the length of a file that dataWithContentsOfURL reads.
  static constexpr std::size_t kUnlimitedLength = SIZE_MAX;

  // Reads the whole file at `url`, synchronously. Gives none, and fills
  // `error` when it is given, for a file that is missing or unreadable, is
  // not a regular file, or holds more than `maxLength` bytes; in the last two
  // cases no byte is read. Opening the file never blocks (a FIFO, a device)
  // and never makes it the process's controlling terminal.
  //
  // Errors are in the NSPOSIXErrorDomain wherever the backend tells these
  // cases apart itself: EISDIR for a folder, EINVAL for anything else that
  // is not a regular file, EFBIG for a file longer than `maxLength`, and the
  // open call's own error (ENOENT, EACCES, ...) otherwise.
  static std::optional<Data> dataWithContentsOfURL(
      const FileURL& url, DataReadingOptions options, Error* error = nullptr,
      std::size_t maxLength = kUnlimitedLength);

  Data(const Data& other);
  Data& operator=(const Data& other);
  Data(Data&& other) noexcept;
  Data& operator=(Data&& other) noexcept;
  ~Data();

  std::size_t length() const;

  struct Impl;
  explicit Data(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Decodes `data` as UTF-8. Gives none for bytes that are not well-formed
// UTF-8: overlong forms, surrogates (U+D800 to U+DFFF), code points past
// U+10FFFF, stray continuation bytes and truncated sequences. A leading
// byte-order mark (EF BB BF) is taken as a signature and dropped, as the
// WHATWG "UTF-8 decode" does; a second one, or one further in, is kept as
// the character U+FEFF.
std::optional<std::string> stringWithUTF8Data(const Data& data);

// Removes every character of the white-space-and-newline set from both ends
// of `text`, which must be valid UTF-8: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. Zero-width characters (such as U+200B and U+FEFF) are kept.
std::string stringByTrimmingWhitespaceAndNewlines(std::string_view text);

// ---------------------------------------------------------------------------
// Dates (NSDate): wall-clock instants.

class Date {
 public:
  // The current wall-clock instant. Setting the system clock moves it.
  static Date date();

  static Date dateWithTimeIntervalSince1970(double seconds) {
    return Date(seconds);
  }
  double timeIntervalSince1970() const { return secondsSince1970_; }

  // This instant minus `other`, in seconds; negative when `other` is later.
  double timeIntervalSinceDate(const Date& other) const {
    return secondsSince1970_ - other.secondsSince1970_;
  }

  friend bool operator==(const Date&, const Date&) = default;

 private:
  explicit Date(double seconds) : secondsSince1970_(seconds) {}
  double secondsSince1970_;
};

// Seconds since an arbitrary start (about the machine's boot) on a clock
// that only goes forward and keeps counting while the machine sleeps:
// setting the system clock, by hand or by a time server after a wake, does
// not move it. For a wait that must last as long as it says. macOS:
// CLOCK_MONOTONIC, which Darwin's clock_gettime(3) documents as one that
// "will continue to increment while the system is asleep"; Linux:
// CLOCK_BOOTTIME, CLOCK_MONOTONIC with the time suspended added.
double secondsSinceBoot();

// ---------------------------------------------------------------------------
// Applications (NSApplication, NSRunningApplication).

enum class ApplicationActivationPolicy : std::int64_t {
  Regular = 0,
  Accessory = 1,
  Prohibited = 2,
};

using ApplicationActivationOptions = std::uint64_t;
inline constexpr ApplicationActivationOptions ApplicationActivateAllWindows = 1;

class Application {
 public:
  // The process's shared application object, created on first use.
  static Application& sharedApplication();

  // With Prohibited the process has no Dock icon, no menu bar and no window.
  bool setActivationPolicy(ApplicationActivationPolicy policy);

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

 private:
  Application() = default;
};

// A handle to an application process. Copies refer to the same process.
class RunningApplication {
 public:
  // The running applications whose bundle identifier equals `bundleId`,
  // character for character. An empty list means none runs. (The Linux
  // backend, asked for the same identifier again, answers the processes it
  // found last while every one still runs: a second instance started
  // meanwhile shows once they have ended. The agent asks whether any runs.)
  static std::vector<RunningApplication>
  runningApplicationsWithBundleIdentifier(const std::string& bundleId);

  // Asks to bring the application to the front. May be called on any thread.
  // Answers whether the request was taken.
  bool activateWithOptions(ApplicationActivationOptions options) const;

  int processIdentifier() const;

  struct Impl;
  explicit RunningApplication(std::shared_ptr<const Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// ---------------------------------------------------------------------------
// The agent's own bundle (NSBundle).

class Bundle {
 public:
  static Bundle mainBundle();

  // The folder of the running program's own bundle.
  FileURL bundleURL() const;

 private:
  Bundle() = default;
};

// ---------------------------------------------------------------------------
// Application-group containers (NSFileManager).

class FileManager {
 public:
  // It holds no state: every backend answers through the one object.
  static FileManager& defaultManager() {
    static FileManager manager;
    return manager;
  }

  // The folder of the application group's shared container, or none when
  // the group has no container for this user. Creates nothing.
  //
  // On macOS this gives a URL of the expected form for any well-formed group
  // identifier, even one the process holds no entitlement for or that was
  // never registered; a wrong group then shows up only as a file that cannot
  // be read there, not as none. On Linux it is none only when no home folder
  // is found or the identifier is not one folder name.
  std::optional<FileURL> containerURLForSecurityApplicationGroupIdentifier(
      const std::string& groupId) const;

  FileManager(const FileManager&) = delete;
  FileManager& operator=(const FileManager&) = delete;

 private:
  FileManager() = default;
};

// ---------------------------------------------------------------------------
// Opening applications (NSWorkspace, NSWorkspaceOpenConfiguration).

class WorkspaceOpenConfiguration {
 public:
  // A new configuration with the platform's defaults.
  WorkspaceOpenConfiguration();
  WorkspaceOpenConfiguration(const WorkspaceOpenConfiguration&) = delete;
  WorkspaceOpenConfiguration& operator=(const WorkspaceOpenConfiguration&) =
      delete;
  ~WorkspaceOpenConfiguration();

  void setActivates(bool activates);
  bool activates() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Called once per open request with the launched (or already running)
// application, or none, and an error, or none. It may run on any thread.
using OpenApplicationCompletion = std::function<void(
    std::optional<RunningApplication> app, std::optional<Error> error)>;

class Workspace {
 public:
  static Workspace& sharedWorkspace();

  // Asks the system to open the application bundle at `url`. Returns at
  // once; the outcome goes only to `completion`, which the workspace keeps
  // until it has called it.
  void openApplicationAtURL(const FileURL& url,
                            const WorkspaceOpenConfiguration& configuration,
                            OpenApplicationCompletion completion);

  // Calls `block` on the main thread, through the main run loop, for every
  // later notification `name` of the workspace's own notification center
  // (NSWorkspace's notificationCenter, not the default one). Gives a token
  // for removeNotificationObserver; the workspace keeps `block` until then.
  //
  // On Linux the workspace posts none: a session's end sends SIGTERM to
  // every process of the session, the agent among them, which ends it with
  // the rest; `block` is kept and never called.
  std::uint64_t addNotificationObserver(const std::string& name,
                                        std::function<void()> block);

  // Withdraws the registration that `token` names. Reports nothing.
  void removeNotificationObserver(std::uint64_t token);

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

 private:
  Workspace() = default;
};

// Posted by the workspace when a log out, restart or shut down begins
// (NSWorkspaceWillPowerOffNotification). It is not withdrawn when the user
// or an application then cancels it.
inline constexpr char WorkspaceWillPowerOffNotification[] =
    "NSWorkspaceWillPowerOffNotification";

// ---------------------------------------------------------------------------
// Timers and the main run loop (NSTimer, NSRunLoop).

enum class RunLoopMode { Default, Common };
inline constexpr RunLoopMode DefaultRunLoopMode = RunLoopMode::Default;
inline constexpr RunLoopMode RunLoopCommonModes = RunLoopMode::Common;

class Timer {
 public:
  // The timer's action. It is handed the firing timer.
  using Block = std::function<void(Timer& timer)>;

  // A timer scheduled on the calling thread's run loop in the default mode,
  // first firing `interval` seconds from now. The run loop keeps it until it
  // is invalidated. Gives none when it cannot be scheduled.
  static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(double interval,
                                                               bool repeats,
                                                               Block block);

  // The timer never fires again and its run loop lets go of it.
  void invalidate();
  bool isValid() const;

  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  struct Impl;
  explicit Timer(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class RunLoop {
 public:
  // The main thread's run loop.
  static RunLoop& mainRunLoop();

  // Schedules `timer` in `mode` as well. Reports nothing.
  void addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode mode);

  // Runs the loop in the default mode; returns only once it has no timer
  // and no input source left. Timers and notifications are delivered from
  // here, one callback at a time.
  void run();

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  RunLoop() = default;
};

// ---------------------------------------------------------------------------
// The machine's distributed notification center
// (NSDistributedNotificationCenter).

// A method that takes no argument, with the name under which the platform's
// message dispatch calls it. Made with PLATFORM_SELECTOR.
template <class Observer>
struct Selector {
  void (Observer::*method)();
  const char* name;
};

// The selector of Class::method, named "method".
#define PLATFORM_SELECTOR(Class, method) \
  (::platform::Selector<Class>{&Class::method, #method})

class DistributedNotificationCenter {
 public:
  static DistributedNotificationCenter& defaultCenter();

  // Registers `observer` so that every later post of `name`, from any
  // process, with any object or none, calls `selector` on it, on the main
  // thread through the main run loop. The center does not keep the observer
  // alive: it must be removed before it goes away. On macOS a selector name
  // that NSObject already answers (such as "init" or "description") is not
  // registered.
  template <class Observer>
  void addObserver(Observer* observer, Selector<Observer> selector,
                   const std::string& name, std::nullptr_t object) {
    (void)object;
    addObserverAction(
        observer, selector.name,
        [observer, method = selector.method] { (observer->*method)(); }, name);
  }

  // Withdraws every registration of `observer`. Reports nothing.
  void removeObserver(const void* observer);

  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(
      const DistributedNotificationCenter&) = delete;

 private:
  DistributedNotificationCenter() = default;
  void addObserverAction(const void* observer, const char* selectorName,
                         std::function<void()> action, const std::string& name);
};

// ---------------------------------------------------------------------------
// The process.

// Lets the system end the process at once, without asking it first, when
// the session ends (NSProcessInfo's enableSuddenTermination). The
// NSSupportsSuddenTermination key is read only by NSApplication's own
// launch, which a program that runs the main run loop itself never goes
// through, so it asks for it at start; until then a log out would send it
// a quit Apple event it does not answer. Reports nothing. On Linux a
// documented no-op: a session's end sends SIGTERM, which ends the agent at
// once already.
void enableSuddenTermination();

// Ends the process with `status`, running the exit handlers. Never returns.
[[noreturn]] void exit(int status);

}  // namespace platform
