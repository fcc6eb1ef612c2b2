# The agent's build-time identifiers. Each is checked for its form here, so a
# malformed value stops configuration instead of producing an agent that can
# never find its container, its main application or its broadcast.

# This project's own test builds (the presets) take identifiers of their
# own, one set per build folder: agents and applications are found by
# identifier among all of this user's processes, so the tests of two
# checkouts, or the tests and the demonstration, running at once on one
# machine as one user would otherwise take each other's agents for theirs.
option(AGENT_TEST_IDENTIFIERS
  "Default identifiers of this build folder's own (com.quorvantis.test-<hash>), for this project's tests"
  OFF)
set(_agent_default_main_app "com.quorvantis.app")
if(AGENT_TEST_IDENTIFIERS)
  string(SHA1 _agent_folder_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${_agent_folder_hash}" 0 10 _agent_folder_hash)
  set(_agent_default_main_app "com.quorvantis.test-${_agent_folder_hash}")
endif()
set(AGENT_APP_GROUP_ID "group.${_agent_default_main_app}" CACHE STRING
    "Application group whose container holds the agent flag file")
set(AGENT_MAIN_APP_BUNDLE_ID "${_agent_default_main_app}" CACHE STRING
    "Bundle identifier of the main application the agent keeps running")
set(AGENT_GRACEFUL_QUIT_NAME "" CACHE STRING
    "Name of the graceful-quit broadcast (empty: <AGENT_MAIN_APP_BUNDLE_ID>.GracefulQuit)")
set(AGENT_BUNDLE_ID "${_agent_default_main_app}.agent" CACHE STRING
    "The agent's own bundle identifier")

# What the agent and the kit agree on, the keep-alive policy among it.
include(${CMAKE_CURRENT_LIST_DIR}/../contract/contract.cmake)

# The keep-alive policy is the contract's. Only the interval and the wait
# after a session's end may be set, and only for this project's own tests of
# the Linux build (the sanitizer builds run their end-to-end tests on a
# shorter grid): an agent built for macOS always checks and waits as the
# contract says.
set(AGENT_CHECK_INTERVAL ${CONTRACT_CHECK_INTERVAL} CACHE STRING
    "Seconds between keep-alive checks (${CONTRACT_CHECK_INTERVAL}; tests of the Linux build only)")
set(AGENT_SESSION_END_PERIOD ${CONTRACT_SESSION_END_PERIOD} CACHE STRING
    "Seconds without a relaunch after a session's end is announced (${CONTRACT_SESSION_END_PERIOD}; tests of the Linux build only)")
set(AGENT_MAX_CONSECUTIVE_RELAUNCHES ${CONTRACT_MAX_CONSECUTIVE_RELAUNCHES})
set(AGENT_STABLE_PERIOD ${CONTRACT_STABLE_PERIOD})
if(NOT AGENT_CHECK_INTERVAL MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "AGENT_CHECK_INTERVAL is malformed: "
    "'${AGENT_CHECK_INTERVAL}' must be a whole number of seconds")
endif()
if(NOT AGENT_SESSION_END_PERIOD MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "AGENT_SESSION_END_PERIOD is malformed: "
    "'${AGENT_SESSION_END_PERIOD}' must be a whole number of seconds")
endif()
if(APPLE AND NOT AGENT_SESSION_END_PERIOD EQUAL CONTRACT_SESSION_END_PERIOD)
  message(FATAL_ERROR "AGENT_SESSION_END_PERIOD is ${AGENT_SESSION_END_PERIOD}: "
    "an agent built for macOS waits ${CONTRACT_SESSION_END_PERIOD} seconds "
    "after a session's end is announced; a shorter wait is for this "
    "project's tests of the Linux build only")
endif()
if(APPLE AND NOT AGENT_CHECK_INTERVAL EQUAL CONTRACT_CHECK_INTERVAL)
  message(FATAL_ERROR "AGENT_CHECK_INTERVAL is ${AGENT_CHECK_INTERVAL}: an "
    "agent built for macOS checks every ${CONTRACT_CHECK_INTERVAL} seconds; "
    "a shorter grid is for this project's tests of the Linux build only")
endif()

# Bundle identifiers: letters, digits and hyphens in dot-separated parts,
# no empty part.
set(_agent_bundle_id_form "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$")
# Reverse-DNS names: at least two such parts.
set(_agent_reverse_dns_form "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")

function(agent_require_form variable value form explanation)
  if(NOT value MATCHES "${form}")
    message(FATAL_ERROR
      "${variable} is malformed: '${value}' ${explanation}")
  endif()
endfunction()

# An application group is "group." and a reverse-DNS name, or a team
# identifier and a name (<TEAMID>.<name>), which macOS authorises for that
# team's applications without a registration or a profile.
set(_agent_team_group_form "^([A-Z0-9]+)\\.[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$")
set(AGENT_GROUP_IS_TEAM_PREFIXED OFF)
if(AGENT_APP_GROUP_ID MATCHES "^group\\.")
  string(SUBSTRING "${AGENT_APP_GROUP_ID}" 6 -1 _agent_group_name)
  agent_require_form(AGENT_APP_GROUP_ID "${_agent_group_name}"
    "${_agent_reverse_dns_form}"
    "must follow \"group.\" with a reverse-DNS name: two or more dot-separated parts of letters, digits and hyphens")
elseif(AGENT_APP_GROUP_ID MATCHES "${_agent_team_group_form}")
  set(AGENT_GROUP_IS_TEAM_PREFIXED ON)
  set(_agent_group_team "${CMAKE_MATCH_1}")
  if("${AGENT_TEAM_ID}" STREQUAL "")
    message(FATAL_ERROR "AGENT_APP_GROUP_ID is '${AGENT_APP_GROUP_ID}', a "
      "group of the team ${_agent_group_team}, but AGENT_TEAM_ID is not set: "
      "macOS gives a team-prefixed group's container only to code signed by "
      "that team; set AGENT_TEAM_ID=${_agent_group_team} (and sign with that "
      "team's identity), or use a \"group.\" identifier")
  elseif(NOT "${_agent_group_team}" STREQUAL "${AGENT_TEAM_ID}")
    message(FATAL_ERROR "AGENT_APP_GROUP_ID is malformed: "
      "'${AGENT_APP_GROUP_ID}' begins with the team ${_agent_group_team}, but "
      "AGENT_TEAM_ID is ${AGENT_TEAM_ID}: a team-prefixed group must begin "
      "with the build's own team")
  endif()
else()
  message(FATAL_ERROR "AGENT_APP_GROUP_ID is malformed: '${AGENT_APP_GROUP_ID}' "
    "must be \"group.\" followed by a reverse-DNS name, such as "
    "group.com.example.app, or a team identifier and a name, such as "
    "A1B2C3D4E5.com.example.app")
endif()

agent_require_form(AGENT_MAIN_APP_BUNDLE_ID "${AGENT_MAIN_APP_BUNDLE_ID}"
  "${_agent_bundle_id_form}"
  "is not a bundle identifier: dot-separated parts of letters, digits and hyphens, none empty")
agent_require_form(AGENT_BUNDLE_ID "${AGENT_BUNDLE_ID}"
  "${_agent_bundle_id_form}"
  "is not a bundle identifier: dot-separated parts of letters, digits and hyphens, none empty")
if(AGENT_BUNDLE_ID STREQUAL AGENT_MAIN_APP_BUNDLE_ID)
  message(FATAL_ERROR "AGENT_BUNDLE_ID is malformed: '${AGENT_BUNDLE_ID}' "
    "must differ from AGENT_MAIN_APP_BUNDLE_ID, or the agent would take "
    "itself for the main application")
endif()

# The broadcasts' names follow the contract's one rule: the main
# application's identifier and a suffix.
set(_agent_quit_suffix "${CONTRACT_GRACEFUL_QUIT_SUFFIX}")
set(_agent_session_ends_suffix "${CONTRACT_SESSION_ENDS_SUFFIX}")
set(_agent_expected_quit_name
  "${AGENT_MAIN_APP_BUNDLE_ID}${_agent_quit_suffix}")
# The main application announces a session's end to its agent under this
# name; it is not a setting of its own.
set(AGENT_SESSION_ENDS_NAME
  "${AGENT_MAIN_APP_BUNDLE_ID}${_agent_session_ends_suffix}")
if(AGENT_GRACEFUL_QUIT_NAME STREQUAL "")
  set(AGENT_GRACEFUL_QUIT_NAME_VALUE "${_agent_expected_quit_name}")
elseif(AGENT_GRACEFUL_QUIT_NAME STREQUAL _agent_expected_quit_name)
  set(AGENT_GRACEFUL_QUIT_NAME_VALUE "${AGENT_GRACEFUL_QUIT_NAME}")
else()
  message(FATAL_ERROR "AGENT_GRACEFUL_QUIT_NAME is malformed: "
    "'${AGENT_GRACEFUL_QUIT_NAME}' must be the main application's bundle "
    "identifier followed by \"${_agent_quit_suffix}\", that is "
    "'${_agent_expected_quit_name}' (or empty for that default)")
endif()

# The agent's name and version, as the integrator ships it: the bundle is
# <AGENT_NAME>.app with Contents/MacOS/<AGENT_NAME>, the name that crash
# reports, the background-items list and updaters show.
set(AGENT_NAME "QuorvantisAgent" CACHE STRING
    "The agent bundle's and executable's name, without .app")
set(AGENT_VERSION "" CACHE STRING
    "CFBundleShortVersionString of the agent (empty: the project version)")
set(AGENT_BUILD_VERSION "" CACHE STRING
    "CFBundleVersion of the agent (empty: AGENT_VERSION)")

agent_require_form(AGENT_NAME "${AGENT_NAME}"
  "^[A-Za-z0-9][A-Za-z0-9 ._+-]*$"
  "is not a bundle name: letters, digits, spaces, dots, underscores, plus and hyphens, beginning with a letter or digit")
string(LENGTH "${AGENT_NAME}" _agent_name_length)
if(_agent_name_length GREATER 200 OR AGENT_NAME MATCHES "(\\.app| )$")
  message(FATAL_ERROR "AGENT_NAME is malformed: '${AGENT_NAME}' must be at "
    "most 200 characters and end neither in a space nor in \".app\" (the "
    "build adds .app itself)")
endif()
set(_agent_version_form "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
if(AGENT_VERSION STREQUAL "")
  if(DEFINED PROJECT_VERSION AND NOT PROJECT_VERSION STREQUAL "")
    set(AGENT_VERSION_VALUE "${PROJECT_VERSION}")
  else()
    include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)
    set(AGENT_VERSION_VALUE "${QUORVANTIS_VERSION}")
  endif()
else()
  set(AGENT_VERSION_VALUE "${AGENT_VERSION}")
endif()
agent_require_form(AGENT_VERSION "${AGENT_VERSION_VALUE}"
  "${_agent_version_form}"
  "is not a version: one to three integers separated by dots, such as 2.4.1")
if(AGENT_BUILD_VERSION STREQUAL "")
  set(AGENT_BUILD_VERSION_VALUE "${AGENT_VERSION_VALUE}")
else()
  set(AGENT_BUILD_VERSION_VALUE "${AGENT_BUILD_VERSION}")
endif()
agent_require_form(AGENT_BUILD_VERSION "${AGENT_BUILD_VERSION_VALUE}"
  "${_agent_version_form}"
  "is not a build version: one to three integers separated by dots, such as 2041")

message(STATUS "Agent settings: group ${AGENT_APP_GROUP_ID}, main application "
  "${AGENT_MAIN_APP_BUNDLE_ID}, graceful quit ${AGENT_GRACEFUL_QUIT_NAME_VALUE}, "
  "agent ${AGENT_BUNDLE_ID} (${AGENT_NAME}.app, version "
  "${AGENT_VERSION_VALUE} (${AGENT_BUILD_VERSION_VALUE}))")

# Signing and distribution of the macOS bundle. They shape the bundle's
# Info.plist and entitlements, which are generated on every platform.
set(AGENT_CODESIGN_IDENTITY "-" CACHE STRING
    "Signing identity for codesign; \"-\" signs ad hoc, empty skips signing")
set(AGENT_TEAM_ID "" CACHE STRING
    "Apple developer team identifier (ten letters and digits); with AGENT_PROVISIONING_PROFILE, adds the application-identifier and team-identifier entitlements the profile authorises")
set(AGENT_PROVISIONING_PROFILE "" CACHE FILEPATH
    "Provisioning profile of the agent's App ID, embedded as Contents/embedded.provisionprofile")
set(AGENT_GET_TASK_ALLOW "" CACHE STRING
    "ON lets a debugger attach to the agent (com.apple.security.get-task-allow); empty: ON for a Debug build only")

if(NOT AGENT_TEAM_ID STREQUAL "" AND NOT AGENT_TEAM_ID MATCHES "^[A-Z0-9]+$")
  message(FATAL_ERROR "AGENT_TEAM_ID is malformed: '${AGENT_TEAM_ID}' must be "
    "your team identifier, upper-case letters and digits such as A1B2C3D4E5")
endif()
if(NOT AGENT_PROVISIONING_PROFILE STREQUAL "")
  if(NOT EXISTS "${AGENT_PROVISIONING_PROFILE}" OR
     IS_DIRECTORY "${AGENT_PROVISIONING_PROFILE}")
    message(FATAL_ERROR "AGENT_PROVISIONING_PROFILE is malformed: "
      "'${AGENT_PROVISIONING_PROFILE}' is not a file")
  endif()
  if(AGENT_TEAM_ID STREQUAL "")
    message(FATAL_ERROR "AGENT_PROVISIONING_PROFILE needs AGENT_TEAM_ID: a "
      "profile authorises only a signature that carries the team's "
      "application-identifier entitlement")
  endif()
endif()

# The debugger may attach to a Debug build, as Xcode's own Debug signing
# allows; a build for distribution never carries the entitlement (notarisation
# refuses it).
if(AGENT_GET_TASK_ALLOW STREQUAL "")
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(AGENT_GET_TASK_ALLOW_VALUE ON)
  else()
    set(AGENT_GET_TASK_ALLOW_VALUE OFF)
  endif()
elseif(AGENT_GET_TASK_ALLOW MATCHES "^(ON|OFF|YES|NO|TRUE|FALSE|1|0)$")
  set(AGENT_GET_TASK_ALLOW_VALUE ${AGENT_GET_TASK_ALLOW})
else()
  message(FATAL_ERROR "AGENT_GET_TASK_ALLOW is malformed: "
    "'${AGENT_GET_TASK_ALLOW}' must be ON, OFF or empty")
endif()

# The oldest macOS the agent runs on: the deployment target of the build.
if(CMAKE_OSX_DEPLOYMENT_TARGET)
  set(AGENT_MINIMUM_SYSTEM_VERSION "${CMAKE_OSX_DEPLOYMENT_TARGET}")
else()
  set(AGENT_MINIMUM_SYSTEM_VERSION "14.6")
endif()

# An ad hoc signature (or none) carries no team, so nothing can authorise
# either form of group: from macOS 15 on the system asks the user before
# such an agent reaches its container, or refuses it, and the flag reads as
# off. The Xcode phase signs its embedded copy itself, and says so there.
set(AGENT_SIGNED_BY_XCODE_PHASE OFF CACHE BOOL
    "The Xcode build phase signs the embedded copy (and warns about ad hoc signing itself)")
mark_as_advanced(AGENT_SIGNED_BY_XCODE_PHASE)
if(APPLE AND NOT AGENT_SIGNED_BY_XCODE_PHASE AND
   (AGENT_CODESIGN_IDENTITY STREQUAL "-" OR AGENT_CODESIGN_IDENTITY STREQUAL ""))
  if(AGENT_CODESIGN_IDENTITY STREQUAL "-")
    set(_agent_signing "signed ad hoc (AGENT_CODESIGN_IDENTITY is \"-\")")
  else()
    set(_agent_signing "left unsigned (AGENT_CODESIGN_IDENTITY is empty)")
  endif()
  message(WARNING "The agent is ${_agent_signing} and uses the application "
    "group ${AGENT_APP_GROUP_ID}: on macOS 15 and later such an agent cannot "
    "use its group container without a prompt (a signature without a team "
    "authorises no group), so the user is asked from a background process, "
    "or the flag reads as off and nothing is relaunched. It is enough on "
    "macOS 14 and earlier only. Sign with your team (AGENT_CODESIGN_IDENTITY "
    "and AGENT_TEAM_ID): a team-prefixed group (<team>.<name>) needs no "
    "profile; a \"group.\" group needs a provisioning profile that holds it "
    "(AGENT_PROVISIONING_PROFILE).")
endif()

# A real identity (not ad hoc, not unsigned) with a "group." identifier: from
# macOS 15 on, only a provisioning profile authorises the group.
if(NOT AGENT_CODESIGN_IDENTITY STREQUAL "" AND
   NOT AGENT_CODESIGN_IDENTITY STREQUAL "-" AND
   AGENT_PROVISIONING_PROFILE STREQUAL "" AND
   NOT AGENT_GROUP_IS_TEAM_PREFIXED)
  message(WARNING "The agent is signed with '${AGENT_CODESIGN_IDENTITY}' "
    "and uses the application group ${AGENT_APP_GROUP_ID} without a "
    "provisioning profile. On macOS 15 and later the system will then ask "
    "the user whether the agent may \"access data from other apps\" at every "
    "launch, or refuse it the container. Register the group for your team, "
    "enable it on the agent's App ID, make a provisioning profile for that "
    "App ID and set AGENT_PROVISIONING_PROFILE and AGENT_TEAM_ID.")
endif()
