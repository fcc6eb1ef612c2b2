// swift-tools-version:5.9
// The keep-alive kit as a Swift package, for the main application's side:
// File, Add Package Dependencies, then `import QuorvantisKeepAlive` (and
// `import QuorvantisKeepAliveUI` for the SwiftUI switch). The agent itself
// is not in the package: it must be built with the application's
// identifiers, embedded and signed, which the Xcode build phase
// (scripts/xcode-build-phase.sh) does.
//
// The kit's sources are the CMake build's (kit/CMakeLists.txt and
// platform/CMakeLists.txt list them too; a test holds the two lists to each
// other). The contract's values are the defaults of contract/contract.cmake,
// written for the package into package/generated/contract/values.h (a test
// holds that file to the table). On other systems than macOS the package
// declares nothing: ServiceManagement and AppKit exist only there.
import PackageDescription

#if os(macOS)
let kitSources = [
  // The portable core.
  "kit/keepalive.cpp",
  "kit/keepalive_on.cpp",
  "kit/keepalive_off.cpp",
  "kit/agent_processes.cpp",
  "kit/embedded_agent.cpp",
  "kit/flag_file.cpp",
  "kit/operation_lock.cpp",
  "kit/session_end.cpp",
  "kit/settings.cpp",
  "kit/status_follower.cpp",
  "kit/volume_check.cpp",
  "kit/whole_file.cpp",
  // The flag's decision, the agent's own.
  "contract/agent_flag.cpp",
  // The part of the agent's macOS backend that the kit uses.
  "platform/mac/application.mm",
  "platform/mac/running_applications.mm",
  "platform/mac/values.mm",
  // The macOS layer and the Objective-C API.
  "kit/mac/keepalive_mac.mm",
  "kit/apple/QuorvantisKeepAlive.mm",
]

// Everything else under the checkout, which the kit's target (at the
// checkout's root, since its sources lie in several folders) must not take
// for sources or resources of its own.
let notTheKit = [
  ".ci", ".github", "agent", "bench", "cmake", "docs", "fuzz", "scripts",
  "tests", "tools",
  "CHANGELOG.md", "CMakeLists.txt", "CMakePresets.json", "README.md",
  "contract/contract.cmake", "contract/values.h.in",
  "contract/write_values.cmake",
  "kit/CMakeLists.txt", "kit/linux", "kit/apple/module.modulemap",
  "kit/apple/ui",
  "platform/CMakeLists.txt", "platform/linux",
  "platform/posix/data.cpp", "platform/posix/file_url.cpp",
  "platform/posix/text.cpp",
  "platform/mac/distributed_notifications.mm", "platform/mac/run_loop.mm",
  "platform/mac/workspace.mm",
]

let package = Package(
  name: "QuorvantisKeepAlive",
  platforms: [.macOS(.v13)],
  products: [
    .library(name: "QuorvantisKeepAlive", targets: ["QuorvantisKeepAlive"]),
    .library(name: "QuorvantisKeepAliveUI", targets: ["QuorvantisKeepAliveUI"]),
  ],
  targets: [
    .target(
      name: "QuorvantisKeepAlive",
      path: ".",
      exclude: notTheKit,
      sources: kitSources,
      publicHeadersPath: "kit/apple/include",
      cxxSettings: [
        .headerSearchPath("."),
        .headerSearchPath("package/generated"),
      ],
      linkerSettings: [
        .linkedFramework("AppKit"),
        .linkedFramework("Foundation"),
        .linkedFramework("Security"),
        .linkedFramework("ServiceManagement"),
      ]),
    .target(
      name: "QuorvantisKeepAliveUI",
      dependencies: ["QuorvantisKeepAlive"],
      path: "kit/apple/ui"),
  ],
  cxxLanguageStandard: .cxx20
)
#else
let package = Package(name: "QuorvantisKeepAlive")
#endif
