# cmake -DOUTPUT=<file> -P contract/write_values.cmake
#
# Writes contract/values.h as every agent that ships has it (the contract's
# defaults, no build setting), for the Swift package, which runs no CMake:
# package/generated/contract/values.h is this script's output, and a test
# holds the committed file to it.
cmake_minimum_required(VERSION 3.25)
if(NOT OUTPUT)
  message(FATAL_ERROR "OUTPUT is not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/contract.cmake)
set(AGENT_CHECK_INTERVAL ${CONTRACT_CHECK_INTERVAL})
set(AGENT_MAX_CONSECUTIVE_RELAUNCHES ${CONTRACT_MAX_CONSECUTIVE_RELAUNCHES})
set(AGENT_STABLE_PERIOD ${CONTRACT_STABLE_PERIOD})
set(AGENT_SESSION_END_PERIOD ${CONTRACT_SESSION_END_PERIOD})
configure_file(${CMAKE_CURRENT_LIST_DIR}/values.h.in ${OUTPUT} @ONLY)
