// Names of the host's framework operations the interface calls directly. They
// travel through the same `invoke` as commands and are checked against the
// windows' capability by the host.
export const FRAMEWORK = {
  appSetRemoteAgentAddress: "app.set_remote_agent_address",
  appSetInterfaceLanguage: "app.set_interface_language",
  dialogOpen: "dialog.open",
  dialogSave: "dialog.save",
  notificationIsPermissionGranted: "notification.is_permission_granted",
  notificationRequestPermission: "notification.request_permission",
  notificationNotify: "notification.notify",
  windowMinimize: "window.minimize",
  windowToggleMaximize: "window.toggle_maximize",
  windowMaximize: "window.maximize",
  windowStartDragging: "window.start_dragging",
  windowClose: "window.close",
  windowIsMaximized: "window.is_maximized",
  windowIsMinimized: "window.is_minimized",
  windowIsFocused: "window.is_focused",
  windowIsVisible: "window.is_visible",
  windowScaleFactor: "window.scale_factor",
  windowOuterSize: "window.outer_size",
  windowOuterPosition: "window.outer_position",
  windowSetSize: "window.set_size",
  windowSetMinSize: "window.set_min_size",
  windowSetPosition: "window.set_position",
  windowAvailableMonitors: "window.available_monitors",
  webviewExecuteEditingCommand: "webview.execute_editing_command",
} as const;
