// The kit through its Swift package: the Objective-C API as a Swift module,
// and the SwiftUI switch in a settings form, as the quick start has them.
import QuorvantisKeepAlive
import QuorvantisKeepAliveUI
import SwiftUI

@available(macOS 13.0, *)
struct Settings: View {
  @StateObject private var model = KeepAliveModel()
  var body: some View {
    Form { KeepAliveToggle("Keep the application running", model: model) }
  }
}

if #available(macOS 13.0, *) {
  do {
    let keepAlive = try KeepAlive()
    print("status:", keepAlive.status.isOn ? "on" : "off")
  } catch {
    print("no usable agent here, as expected outside an application:",
          error.localizedDescription)
  }
  _ = Settings()
}
