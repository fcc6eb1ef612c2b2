# The agent on macOS: the AppKit and Foundation backend, and the agent as a
# universal, sandboxed, background-only application bundle, signed with its
# entitlements.
enable_language(OBJCXX)

# The backend's files that the kit uses too (the application, the running
# applications, the values), compiled once for both.
add_library(platform_mac_shared OBJECT
  platform/mac/application.mm
  platform/mac/running_applications.mm
  platform/mac/values.mm)
add_library(platform_mac STATIC
  platform/mac/distributed_notifications.mm
  platform/mac/run_loop.mm
  platform/mac/workspace.mm)
foreach(target platform_mac_shared platform_mac)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -fobjc-arc -g)
  set_target_properties(${target} PROPERTIES
    OBJCXX_STANDARD 20 OBJCXX_STANDARD_REQUIRED ON OBJCXX_EXTENSIONS OFF)
endforeach()
target_link_libraries(platform_mac PUBLIC platform_mac_shared
  "-framework AppKit" "-framework Foundation")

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

# The keep-alive kit for the main application: one static library (the
# portable core, the flag decision the agent uses, and the macOS layer) with
# its Objective-C header and a module map for Swift, gathered in
# QuorvantisKeepAlive/ beside the agent: include/, lib/.
add_library(QuorvantisKeepAlive STATIC
  kit/mac/keepalive_mac.mm
  kit/mac/QuorvantisKeepAlive.mm
  $<TARGET_OBJECTS:keepalive_core>
  $<TARGET_OBJECTS:agent_flag>
  $<TARGET_OBJECTS:platform_mac_shared>)
target_include_directories(QuorvantisKeepAlive PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(QuorvantisKeepAlive PRIVATE
  $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>)
set_target_properties(QuorvantisKeepAlive PROPERTIES
  OBJCXX_STANDARD 20 OBJCXX_STANDARD_REQUIRED ON OBJCXX_EXTENSIONS OFF
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/QuorvantisKeepAlive/lib)
target_link_libraries(QuorvantisKeepAlive PUBLIC
  "-framework AppKit" "-framework Foundation" "-framework ServiceManagement"
  "-framework Security")
# Debug information in every configuration, so that a crash inside the kit
# has a file and line in the application's own dSYM.
foreach(target agent_flag agent_core keepalive_core QuorvantisAgent
               QuorvantisKeepAlive)
  target_compile_options(${target} PRIVATE -g)
endforeach()
add_custom_command(TARGET QuorvantisKeepAlive POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory
          ${CMAKE_BINARY_DIR}/QuorvantisKeepAlive/include
  COMMAND ${CMAKE_COMMAND} -E copy
          ${CMAKE_SOURCE_DIR}/kit/mac/QuorvantisKeepAlive.h
          ${CMAKE_SOURCE_DIR}/kit/mac/module.modulemap
          ${CMAKE_BINARY_DIR}/QuorvantisKeepAlive/include/
  VERBATIM)

# quorvantis-post on macOS, for scripts and the smoke test: the kit's post.
add_executable(quorvantis-post tools/post_notification.cpp)
set_target_properties(quorvantis-post PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(quorvantis-post PRIVATE QuorvantisKeepAlive)

# quorvantis-keepalive on macOS, with the doctor: it needs the JSON library;
# the doctor reads property lists through plutil, signatures through
# codesign and lipo.
if(NOT AGENT_BUILD_DOCTOR)
  return()
endif()
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/doctor
                 ${CMAKE_BINARY_DIR}/tools/doctor-lib)
add_executable(quorvantis-keepalive tools/keepalive/main.cpp)
target_link_libraries(quorvantis-keepalive PRIVATE doctor)
set_target_properties(quorvantis-keepalive PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
