# Writing the property lists of the bundles: the Info.plist of the agent and
# of the sample main application, and the agent's code-signing entitlements.
# Used by the build on every platform and by GenerateBundleFiles.cmake.

set(AGENT_BUNDLE_FILES_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED AGENT_BUNDLE_VERSION)
  set(AGENT_BUNDLE_VERSION 1.0.0)
endif()

# Info.plist of a bundle whose executable is Contents/MacOS/<executable>.
# A background-only bundle has no Dock icon, menu bar or window.
function(agent_write_info_plist path bundle_id executable background_only)
  set(PLIST_BUNDLE_ID ${bundle_id})
  set(PLIST_EXECUTABLE ${executable})
  set(PLIST_BACKGROUND_ONLY ${background_only})
  configure_file(${AGENT_BUNDLE_FILES_DIR}/Info.plist.in ${path} @ONLY)
endfunction()

# The agent's entitlements: the App Sandbox, and exactly one application
# group, the one whose container holds the agent flag file.
function(agent_write_entitlements path)
  configure_file(${AGENT_BUNDLE_FILES_DIR}/entitlements.plist.in ${path}
                 @ONLY)
endfunction()
