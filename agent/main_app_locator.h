// Where the agent finds its main application: the one rule, shared with the
// doctor, which judges an embedding by it.
#pragma once

#include <optional>

#include "platform/macos_services.h"

// The main application's bundle for an agent bundle at `agentBundle`: the
// folder four levels up, when its extension is "app"; otherwise none.
std::optional<platform::FileURL> mainAppURLForAgentBundle(
    platform::FileURL agentBundle);
