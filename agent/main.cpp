#include "agent/agent_process.h"

// The agent takes nothing from whoever starts it: no argument, no
// environment.
int main() { return runAgentProcess(); }
