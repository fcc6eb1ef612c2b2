// A SwiftUI model of the keep-alive switch (macOS 13 or later): the Swift
// package's QuorvantisKeepAliveUI library, with KeepAliveToggle, the switch
// itself; without the package, this file added to the application's target
// beside the kit's module. It shows the truth and stays true: it publishes
// the kit's status, follows the kit's notice of a change (after each
// operation, and when the application becomes active, as the user may have
// visited System Settings), and changes the state without blocking the main
// thread.
//
//   @StateObject private var keepAlive = KeepAliveModel()
//   KeepAliveToggle(model: keepAlive)          // or a Toggle of your own:
//   Toggle("Keep the application running",
//          isOn: Binding(get: { keepAlive.isOn }, set: { keepAlive.setOn($0) }))
//     .disabled(keepAlive.keepAlive == nil || keepAlive.isChanging)
import Combine
import Foundation
import QuorvantisKeepAlive

@available(macOS 13.0, *)
@MainActor
public final class KeepAliveModel: ObservableObject {
  /// The kit, or nil when this application embeds no usable agent
  /// (`initError` says why).
  public let keepAlive: KeepAlive?
  public let initError: Error?

  /// How it all stands, as last read; nil until the first read came.
  @Published public private(set) var status: KeepAliveStatus?
  /// An enable or a disable is under way.
  @Published public private(set) var isChanging = false
  /// Why the last change failed; nil after one that went through.
  @Published public private(set) var lastError: Error?

  /// What the switch shows: the flag says TRUE and the login item is
  /// enabled.
  public var isOn: Bool { status?.isOn ?? false }
  /// The login item waits for the user in System Settings, General, Login
  /// Items (or the user turned it off there): show a hint with a button
  /// that calls `openLoginItemsSettings()`.
  public var needsUserApproval: Bool { status?.needsUserApproval ?? false }

  /// The keep-alive of this application's own bundle.
  public convenience init() {
    let made: KeepAlive?
    let failure: Error?
    do {
      made = try KeepAlive()
      failure = nil
    } catch {
      made = nil
      failure = error
    }
    self.init(keepAlive: made, initError: failure)
  }

  public init(keepAlive: KeepAlive?, initError: Error? = nil) {
    self.keepAlive = keepAlive
    self.initError = initError
    guard let keepAlive else { return }
    // The notice comes on the main queue; assign(to:) keeps no cycle.
    NotificationCenter.default
      .publisher(for: KeepAlive.statusDidChangeNotification, object: keepAlive)
      .compactMap { $0.userInfo?[KeepAlive.statusKey] as? KeepAliveStatus }
      .map { Optional($0) }
      .receive(on: DispatchQueue.main)
      .assign(to: &$status)
    status = keepAlive.currentStatus
    Task { [weak self] in
      let read = await keepAlive.fetchStatus()
      self?.status = read
    }
  }

  /// The switch: enable when `on`, disable otherwise, on the kit's queue;
  /// the notice brings the new status. A change while one is under way is
  /// ignored (disable the switch while `isChanging`).
  public func setOn(_ on: Bool) {
    guard let keepAlive, !isChanging else { return }
    isChanging = true
    lastError = nil
    Task { [weak self] in
      do {
        if on {
          let enabled = try await keepAlive.enable()
          self?.status = enabled
        } else {
          try await keepAlive.disable()
        }
      } catch {
        self?.lastError = error
      }
      self?.isChanging = false
    }
  }

  public func openLoginItemsSettings() {
    KeepAlive.openLoginItemsSettings()
  }
}
