// A Swift client of the keep-alive kit that uses every public name as the
// documentation shows them, catching the kit's errors by case, and the SwiftUI
// model shipped beside the module. The macOS CI job
// compiles and links it against the built library, and runs it as the
// executable of an application with its agent embedded: it starts with
// `try KeepAlive()`, this application's own bundle, as the quick start does.
// Given an application's path, it uses that application instead.
import AppKit
import Foundation
import QuorvantisKeepAlive

func describe(_ state: LoginItemState) -> String {
  switch state {
  case .enabled: return "enabled"
  case .notRegistered: return "not registered"
  case .requiresApproval: return "requires approval"
  case .notFound: return "not found"
  @unknown default: return "unknown"
  }
}

func report(_ status: KeepAliveStatus) {
  print("flag \(status.flagOn ? "on" : "off") (\(status.flagReason))",
        status.flagPath ?? "no container")
  print("login item \(describe(status.loginItem)): \(status.loginItemDetail);",
        status.isChosen ? "keep-alive chosen" : "keep-alive not chosen",
        status.isInstalled ? "" : "(not installed: move it to Applications)")
  print("agent pid \(status.agentProcessIdentifier),",
        "main application pid \(status.mainAppProcessIdentifier)")
}

@MainActor
func run(_ keepAlive: KeepAlive) {
  do {
    try keepAlive.resume()
    let now = try keepAlive.enable()
    if now.loginItem == .requiresApproval {
      KeepAlive.openLoginItemsSettings()
    }
    try keepAlive.pause()
    try keepAlive.disable()
  } catch KeepAliveError.loginItemOutOfReach {
    print("run this from inside the application")
  } catch KeepAliveError.loginItemRefused, KeepAliveError.broadcastFailed {
    print("the system refused a step")
  } catch let error as KeepAliveError {
    switch error.code {
    case .noUsableAgent, .noGroupContainer, .flagFileUnusable, .busy,
      .applicationNotInstalled:
      print("keep-alive failed:", error.localizedDescription)
    default:
      print("keep-alive failed otherwise:", error.localizedDescription)
    }
    if let cause = error.userInfo[NSUnderlyingErrorKey] as? NSError {
      print("because:", cause.localizedDescription)
    }
  } catch {
    print("unexpected error: \(error)")
  }
  report(keepAlive.status)
}

// The asynchronous forms, as Swift imports the completion handlers.
func runAsync(_ keepAlive: KeepAlive) async {
  do {
    let resumed = try await keepAlive.resume()
    report(resumed)
    let enabled = try await keepAlive.enable()
    print("enabled, agent pid \(enabled.agentProcessIdentifier)")
    try await keepAlive.pause()
    try await keepAlive.disable()
  } catch let error as KeepAliveError {
    print("keep-alive failed:", error.code, error.localizedDescription)
  } catch {
    print("unexpected error: \(error)")
  }
  let status: KeepAliveStatus = await keepAlive.fetchStatus()
  report(status)
}

// The SwiftUI model shipped beside the module, as a settings switch uses
// it: switch on, then off; the disable answers with nothing, so only the
// kit's notice can bring the model its new status.
@MainActor
func runModel(_ keepAlive: KeepAlive) async {
  let model = KeepAliveModel(keepAlive: keepAlive)
  // Waits until `done` holds, at most 20 s.
  func settle(until done: () -> Bool) async {
    var waited = 0
    while !done() && waited < 200 {
      waited += 1
      try? await Task.sleep(nanoseconds: 100_000_000)
    }
  }
  await settle { model.status != nil }
  model.setOn(true)
  await settle { !model.isChanging }
  print("model switched on: on \(model.isOn),",
        "needs approval \(model.needsUserApproval),",
        "error \(model.lastError?.localizedDescription ?? "none")")
  model.setOn(false)
  await settle { !model.isChanging && !(model.status?.isChosen ?? true) }
  print("model switched off: on \(model.isOn),",
        "chosen \(model.status?.isChosen ?? true) (from the notice)")
}

// The quit, as the quick start shows it: the completion-handler form (Swift
// sees no `async` one), called while the quit Apple event is current, so
// that a log out's reason is read; the reply comes once it has finished.
final class AppDelegate: NSObject, NSApplicationDelegate {
  let keepAlive: KeepAlive
  init(keepAlive: KeepAlive) { self.keepAlive = keepAlive }

  func applicationShouldTerminate(_ sender: NSApplication)
    -> NSApplication.TerminateReply
  {
    keepAlive.pauseUnlessSessionEnds { error in
      if let error { print("pause at quit failed:", error.localizedDescription) }
      NSApp.reply(toApplicationShouldTerminate: true)
    }
    return .terminateLater
  }
}

let arguments = CommandLine.arguments
do {
  let keepAlive =
    arguments.count > 1
    ? try KeepAlive(applicationURL: URL(fileURLWithPath: arguments[1]))
    : try KeepAlive()
  run(keepAlive)
  await runAsync(keepAlive)
  await runModel(keepAlive)
  let delegate = AppDelegate(keepAlive: keepAlive)
  print("quit handled by", type(of: delegate))
} catch {
  print("no keep-alive here: \(error.localizedDescription)")
  exit(1)
}
