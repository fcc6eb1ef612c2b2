# What the agent and the main application's keep-alive kit agree on, each
# fact once: the flag file's place, the broadcasts' names, the keys of the
# agent's Info.plist that carry the identifiers, and the keep-alive policy's
# numbers. The build writes them into the agent's Info.plist and into
# contract/values.h (from values.h.in beside this file), which the agent,
# the kit, the doctor and the command line include; none of them states a
# number or a name of its own.

# The flag file, inside the application group's container, and the most of
# it that is read: a real one holds a word, and the agent's memory must not
# follow whatever lies there.
set(CONTRACT_FLAG_RELATIVE_PATH
  "Library/Application Support/Quorvantis/.quorvantis.agent")
set(CONTRACT_FLAG_MAX_LENGTH 65536)

# The broadcasts: machine-wide distributed notifications named after the
# main application's bundle identifier.
set(CONTRACT_GRACEFUL_QUIT_SUFFIX ".GracefulQuit")
set(CONTRACT_SESSION_ENDS_SUFFIX ".SessionEnds")

# The keys of the agent's Info.plist, beside its own CFBundleIdentifier,
# from which the kit and the doctor learn the identifiers it was built with.
set(CONTRACT_MAIN_APP_KEY "QuorvantisMainAppBundleIdentifier")
set(CONTRACT_APP_GROUP_KEY "QuorvantisAppGroupIdentifier")
set(CONTRACT_GRACEFUL_QUIT_KEY "QuorvantisGracefulQuitName")

# The keep-alive policy of every agent that ships: a check every 5 seconds;
# at most 3 relaunches in a row, until the main application has been seen
# running 120 seconds after the latest one; none for 60 seconds after the
# session's end is announced. Only the interval and that wait may be set
# otherwise, for this project's tests of the Linux build
# (cmake/AgentSettings.cmake).
set(CONTRACT_CHECK_INTERVAL 5)
set(CONTRACT_MAX_CONSECUTIVE_RELAUNCHES 3)
set(CONTRACT_STABLE_PERIOD 120)
set(CONTRACT_SESSION_END_PERIOD 60)
