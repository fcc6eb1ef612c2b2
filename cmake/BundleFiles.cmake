# Writing the property lists of the bundles: the Info.plist of the agent and
# of the sample main application, and the agent's code-signing entitlements.
# Used by the build on every platform and by GenerateBundleFiles.cmake.

set(AGENT_BUNDLE_FILES_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED AGENT_MINIMUM_SYSTEM_VERSION)
  set(AGENT_MINIMUM_SYSTEM_VERSION 14.6)
endif()

# Info.plist of a bundle whose executable is Contents/MacOS/<executable>.
# A background-only bundle has no Dock icon, menu bar or window, and is kept
# out of App Nap, which would otherwise stretch its five-second timer. It
# supports sudden termination: at a log out, restart or shut down
# loginwindow then ends it at once (SIGKILL) instead of sending it a quit
# Apple event that it never reads (it runs no application event loop) and
# waiting for it, which would hold up the log out.
function(agent_write_info_plist path bundle_id executable background_only)
  set(PLIST_BUNDLE_ID ${bundle_id})
  set(PLIST_EXECUTABLE ${executable})
  set(PLIST_BACKGROUND_ONLY ${background_only})
  set(PLIST_EXTRA_KEYS "")
  if(background_only)
    # The agent also carries the identifiers it was built with, the one
    # source the main application's keep-alive kit and the doctor read.
    string(CONCAT PLIST_EXTRA_KEYS
      "\t<key>LSAppNapIsDisabled</key>\n\t<true/>\n"
      "\t<key>NSSupportsSuddenTermination</key>\n\t<true/>\n"
      "\t<key>${CONTRACT_APP_GROUP_KEY}</key>\n"
      "\t<string>${AGENT_APP_GROUP_ID}</string>\n"
      "\t<key>${CONTRACT_GRACEFUL_QUIT_KEY}</key>\n"
      "\t<string>${AGENT_GRACEFUL_QUIT_NAME_VALUE}</string>\n"
      "\t<key>${CONTRACT_MAIN_APP_KEY}</key>\n"
      "\t<string>${AGENT_MAIN_APP_BUNDLE_ID}</string>\n")
  endif()
  configure_file(${AGENT_BUNDLE_FILES_DIR}/Info.plist.in ${path} @ONLY)
endfunction()

# The agent's entitlements: the App Sandbox, and exactly one application
# group, the one whose container holds the agent flag file. The
# application-identifier and team-identifier are restricted: macOS refuses to
# launch code that claims them unless an embedded provisioning profile
# authorises them, so they come only with a profile. get-task-allow lets a
# debugger attach (Debug builds).
function(agent_write_entitlements path)
  set(ENTITLEMENTS_EXTRA_KEYS "")
  if(NOT AGENT_PROVISIONING_PROFILE STREQUAL "")
    string(CONCAT ENTITLEMENTS_EXTRA_KEYS
      "\t<key>com.apple.application-identifier</key>\n"
      "\t<string>${AGENT_TEAM_ID}.${AGENT_BUNDLE_ID}</string>\n"
      "\t<key>com.apple.developer.team-identifier</key>\n"
      "\t<string>${AGENT_TEAM_ID}</string>\n")
  endif()
  if(AGENT_GET_TASK_ALLOW_VALUE)
    string(APPEND ENTITLEMENTS_EXTRA_KEYS
      "\t<key>com.apple.security.get-task-allow</key>\n\t<true/>\n")
  endif()
  configure_file(${AGENT_BUNDLE_FILES_DIR}/entitlements.plist.in ${path}
                 @ONLY)
endfunction()

# Where the agent's provisioning profile goes inside its bundle.
function(agent_profile_destination contents_dir out_var)
  set(${out_var} "${contents_dir}/embedded.provisionprofile" PARENT_SCOPE)
endfunction()
