// A Swift client of the keep-alive kit that uses every public name as the
// README shows them, catching the kit's errors by case. The macOS CI job
// compiles and links it against the built library; it does nothing unless
// given an application's path, so that the job's runner keeps its login
// items as they are.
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
        status.isChosen ? "keep-alive chosen" : "keep-alive not chosen")
  print("agent pid \(status.agentProcessIdentifier),",
        "main application pid \(status.mainAppProcessIdentifier)")
}

func run(_ keepAlive: KeepAlive) {
  do {
    try keepAlive.resume()
    let now = try keepAlive.enable()
    if now.loginItem == .requiresApproval {
      KeepAlive.openLoginItemsSettings()
    }
    try keepAlive.pause()
    try keepAlive.disable()
    if !KeepAlive.sessionIsEnding {
      try keepAlive.pauseUnlessSessionEnds()
    }
  } catch KeepAliveError.loginItemOutOfReach {
    print("run this from inside the application")
  } catch KeepAliveError.loginItemRefused, KeepAliveError.broadcastFailed {
    print("the system refused a step")
  } catch let error as KeepAliveError {
    switch error.code {
    case .noUsableAgent, .noGroupContainer, .flagFileUnusable, .busy:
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
    try await keepAlive.pauseUnlessSessionEnds()
    try await keepAlive.disable()
  } catch let error as KeepAliveError {
    print("keep-alive failed:", error.code, error.localizedDescription)
  } catch {
    print("unexpected error: \(error)")
  }
  let status: KeepAliveStatus = await keepAlive.fetchStatus()
  report(status)
}

let arguments = CommandLine.arguments
if arguments.count > 1 {
  do {
    let keepAlive = try KeepAlive(applicationURL: URL(fileURLWithPath: arguments[1]))
    run(keepAlive)
    await runAsync(keepAlive)
  } catch {
    print("no keep-alive here: \(error.localizedDescription)")
    exit(1)
  }
}
