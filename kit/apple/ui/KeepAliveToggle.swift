// The keep-alive switch as a SwiftUI view (macOS 13 or later): a Toggle that
// shows the real state (the flag TRUE and the login item enabled), is
// disabled while a change is under way or without a usable agent, and says
// what stands in the way: the login item waiting for the user's approval,
// with a button that opens Login Items in System Settings, or the last
// change's error.
//
//   @StateObject private var keepAlive = KeepAliveModel()
//   var body: some View { Form { KeepAliveToggle(model: keepAlive) } }
import SwiftUI

@available(macOS 13.0, *)
@MainActor
public struct KeepAliveToggle: View {
  @ObservedObject private var model: KeepAliveModel
  private let title: String

  public init(_ title: String = "Keep the application running",
              model: KeepAliveModel) {
    self.title = title
    _model = ObservedObject(wrappedValue: model)
  }

  public var body: some View {
    VStack(alignment: .leading, spacing: 6) {
      Toggle(title, isOn: Binding(get: { model.isOn },
                                  set: { model.setOn($0) }))
        .disabled(model.keepAlive == nil || model.isChanging)
      if model.needsUserApproval {
        HStack {
          Text("Allow it in System Settings, Login Items.")
            .font(.caption)
            .foregroundStyle(.secondary)
          Button("Open Login Items") { model.openLoginItemsSettings() }
            .controlSize(.small)
        }
      }
      if let error = model.lastError ?? model.initError {
        Text(error.localizedDescription)
          .font(.caption)
          .foregroundStyle(.red)
      }
    }
  }
}
