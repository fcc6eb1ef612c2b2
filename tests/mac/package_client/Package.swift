// swift-tools-version:5.9
// A client that adds the kit's package by path, as an integrator adds it by
// URL, and uses its SwiftUI switch: the macOS CI job builds it in the Swift
// 6 language mode (-swift-version 6 on its command line).
import PackageDescription

let package = Package(
  name: "PackageClient",
  platforms: [.macOS(.v13)],
  dependencies: [.package(name: "QuorvantisKeepAlive", path: "../../..")],
  targets: [
    .executableTarget(
      name: "PackageClient",
      dependencies: [
        .product(name: "QuorvantisKeepAlive", package: "QuorvantisKeepAlive"),
        .product(name: "QuorvantisKeepAliveUI", package: "QuorvantisKeepAlive"),
      ]),
    // The Objective-C client of tests/mac/objc_client, which the job copies
    // here: it imports the package's module as an Objective-C project
    // would.
    .executableTarget(
      name: "ObjCClient",
      dependencies: [
        .product(name: "QuorvantisKeepAlive", package: "QuorvantisKeepAlive")
      ]),
  ],
  cxxLanguageStandard: .cxx20
)
