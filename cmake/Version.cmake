# The project's version, its one place: CMake's project(), the agent's
# default CFBundleShortVersionString, CHANGELOG.md's latest entry and the
# Swift package's documented version (a test holds the last two to it).
set(QUORVANTIS_VERSION 1.1.0)
