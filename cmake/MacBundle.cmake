# The agent on macOS, on the AppKit and Foundation backend (platform/): a
# universal, sandboxed, background-only application bundle, signed with its
# entitlements.
set(AGENT_MAC_FILES_DIR ${CMAKE_BINARY_DIR}/bundle-files)
agent_write_info_plist(${AGENT_MAC_FILES_DIR}/Info.plist ${AGENT_BUNDLE_ID}
  "${AGENT_NAME}" true)
set(AGENT_ENTITLEMENTS "${AGENT_MAC_FILES_DIR}/${AGENT_NAME}.entitlements")
agent_write_entitlements("${AGENT_ENTITLEMENTS}")

add_executable(QuorvantisAgent MACOSX_BUNDLE agent/main.cpp)
target_link_libraries(QuorvantisAgent PRIVATE agent_core platform_mac)
set_target_properties(QuorvantisAgent PROPERTIES
  OUTPUT_NAME "${AGENT_NAME}"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  MACOSX_BUNDLE_INFO_PLIST ${AGENT_MAC_FILES_DIR}/Info.plist)

# Debug information for the agent's code in every configuration (compiled in
# with the kit's, below) is gathered after each link into
# <AGENT_NAME>.app.dSYM beside the bundle, with the UUID of each
# architecture's slice, so that a crash report of a Release build can be
# symbolicated.
find_program(AGENT_DSYMUTIL NAMES dsymutil dsymutil-14 REQUIRED)
set(AGENT_DSYM "${CMAKE_BINARY_DIR}/${AGENT_NAME}.app.dSYM")
add_custom_command(TARGET QuorvantisAgent POST_BUILD
  COMMAND ${AGENT_DSYMUTIL} $<TARGET_FILE:QuorvantisAgent> -o "${AGENT_DSYM}"
  COMMENT "Writing ${AGENT_NAME}.app.dSYM"
  VERBATIM)

# Whatever the signature seals is an input of the signing step: the
# executable, the Info.plist, the entitlements and the embedded profile. A
# change of any (a new team in the entitlements, new bytes of the profile at
# the same path, a relink) copies the profile and signs the bundle again, in
# that order, since the profile must be in place to be sealed.
set(_agent_sign_stamp ${CMAKE_BINARY_DIR}/QuorvantisAgent.signed)
set(_agent_sign_inputs
  ${AGENT_MAC_FILES_DIR}/Info.plist
  "${AGENT_ENTITLEMENTS}")
set(_agent_sign_commands)
agent_profile_destination($<TARGET_BUNDLE_CONTENT_DIR:QuorvantisAgent>
  _agent_profile)
if(NOT AGENT_PROVISIONING_PROFILE STREQUAL "")
  list(APPEND _agent_sign_inputs ${AGENT_PROVISIONING_PROFILE})
  list(APPEND _agent_sign_commands
    COMMAND ${CMAKE_COMMAND} -E copy ${AGENT_PROVISIONING_PROFILE}
            ${_agent_profile})
else()
  # A profile left from a build that had one would be sealed and embedded.
  list(APPEND _agent_sign_commands
    COMMAND ${CMAKE_COMMAND} -E rm -f ${_agent_profile})
endif()
if(NOT AGENT_CODESIGN_IDENTITY STREQUAL "")
  # A notarised binary needs a secure timestamp; an ad hoc signature cannot
  # have one.
  if(AGENT_CODESIGN_IDENTITY STREQUAL "-")
    set(_agent_timestamp --timestamp=none)
  else()
    set(_agent_timestamp --timestamp)
  endif()
  find_program(AGENT_CODESIGN codesign REQUIRED)
  list(APPEND _agent_sign_commands
    COMMAND ${AGENT_CODESIGN} --force --options runtime ${_agent_timestamp}
            --sign "${AGENT_CODESIGN_IDENTITY}"
            --entitlements "${AGENT_ENTITLEMENTS}"
            $<TARGET_BUNDLE_DIR:QuorvantisAgent>)
endif()
add_custom_command(OUTPUT ${_agent_sign_stamp}
  ${_agent_sign_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${_agent_sign_stamp}
  DEPENDS QuorvantisAgent $<TARGET_FILE:QuorvantisAgent> ${_agent_sign_inputs}
  COMMENT "Embedding the profile and signing ${AGENT_NAME}.app"
  VERBATIM)
add_custom_target(QuorvantisAgentSigned ALL DEPENDS ${_agent_sign_stamp})

# Debug information for the agent's own code in every configuration, as
# the kit's (kit/CMakeLists.txt).
foreach(target agent_flag agent_core QuorvantisAgent)
  target_compile_options(${target} PRIVATE -g)
endforeach()
