// A Swift client of the keep-alive kit that uses every public name as the
// README shows them. The macOS CI job compiles and links it against the
// built library; it is not meant to run there (it would change the runner's
// login items), so it only does so when given an application's path.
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
  print("login item \(describe(status.loginItem)): \(status.loginItemDetail)")
  print("agent pid \(status.agentProcessIdentifier),",
        "main application pid \(status.mainAppProcessIdentifier)")
}

func run(_ keepAlive: KeepAlive) {
  do {
    try keepAlive.enable()
    if keepAlive.status.loginItem == .requiresApproval {
      KeepAlive.openLoginItemsSettings()
    }
    try keepAlive.pause()
    try keepAlive.disable()
  } catch let error as NSError where error.domain == QVKeepAliveErrorDomain {
    let code = KeepAliveErrorCode(rawValue: error.code)
    print("keep-alive failed (\(String(describing: code))):",
          error.localizedDescription,
          error.localizedRecoverySuggestion ?? "")
  } catch {
    print("unexpected error: \(error)")
  }
  report(keepAlive.status)
}

let arguments = CommandLine.arguments
do {
  let keepAlive: KeepAlive
  if arguments.count > 1 {
    keepAlive = try KeepAlive(applicationURL: URL(fileURLWithPath: arguments[1]))
    run(keepAlive)
  } else {
    keepAlive = try KeepAlive()
    report(keepAlive.status)
  }
} catch {
  print("no keep-alive here: \(error.localizedDescription)")
  exit(1)
}
