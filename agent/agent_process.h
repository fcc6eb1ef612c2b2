// The agent process from start to end, apart from the C entry point itself.
#pragma once

// Makes the process background-only, creates and starts the one controller
// and runs the main run loop. Returns 0 if the loop ever returns.
int runAgentProcess();
