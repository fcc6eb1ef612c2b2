# cmake [-DAGENT_...=...] -DOUTPUT_DIR=<dir> -P cmake/GenerateBundleFiles.cmake
#
# Checks the identifiers and signing settings as the build does and writes the
# agent's Info.plist and <AGENT_NAME>.entitlements into OUTPUT_DIR, as the
# macOS build would put them into its bundle and code signature, and, when a
# provisioning profile is set, OUTPUT_DIR/<AGENT_NAME>.app/Contents with
# the profile where the build embeds it.
cmake_minimum_required(VERSION 3.25)
if(NOT OUTPUT_DIR)
  message(FATAL_ERROR "OUTPUT_DIR is not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/AgentSettings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/BundleFiles.cmake)
agent_write_info_plist(${OUTPUT_DIR}/Info.plist ${AGENT_BUNDLE_ID}
  "${AGENT_NAME}" true)
agent_write_entitlements("${OUTPUT_DIR}/${AGENT_NAME}.entitlements")
if(NOT AGENT_PROVISIONING_PROFILE STREQUAL "")
  agent_profile_destination("${OUTPUT_DIR}/${AGENT_NAME}.app/Contents"
    _agent_profile)
  configure_file(${AGENT_PROVISIONING_PROFILE} ${_agent_profile} COPYONLY)
endif()
