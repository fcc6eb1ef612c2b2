// The Linux backend's front door: what the keep-alive kit and the tools use
// of it beside the agent's seam (platform/macos_services.h). Nothing else of
// platform/linux is included from outside it; the layering test says so.
#pragma once

#include "platform/linux/distributed_notifications.h"  // the broadcast's post
#include "platform/linux/processes.h"  // a process's start, whether it runs
#include "platform/linux/property_lists.h"  // Info.plists and profiles, guarded
#include "platform/linux/user_folders.h"    // the home folder
