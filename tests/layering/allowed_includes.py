#!/usr/bin/env python3
"""Fails when a file includes a header of the project that its folder may
not use: another module's internals, or anything outside the list.

    allowed_includes.py SOURCE_ROOT

Each folder (its subfolders counted apart) may include the headers of its
own folder and those the table below names, by exact path or by a folder
ending in "/". The shared base (base/) is everyone's to include. A module is used
through its front door: platform/linux
through services.h, platform/mac through strings.h, the kit's system layers
through the kit's system interface and the modules they implement against.
Prints each file's disallowed includes, or a line per folder.
"""
import os
import re
import sys

# Folder: what its files may include beside their own folder's headers.
ALLOWED = {
    'agent': ['platform/macos_services.h', 'contract/'],
    # What the agent and the kit agree on: below both, including nothing of
    # either.
    'contract': ['platform/macos_services.h'],
    # The shared base over POSIX: everyone's bottom layer, which includes
    # nothing of the project.
    'base': [],
    'platform': [],
    'platform/posix': ['platform/macos_services.h', 'base/'],
    'platform/linux': ['platform/macos_services.h', 'platform/posix/',
                       'base/'],
    'platform/mac': ['platform/macos_services.h', 'platform/posix/', 'base/'],
    'kit': ['contract/', 'platform/macos_services.h', 'base/system_calls.h',
            'base/utf8.h'],
    'kit/linux': ['kit/keepalive_platform.h', 'kit/keepalive_types.h',
                  'kit/agent_processes.h', 'kit/whole_file.h',
                  'platform/linux/services.h', 'platform/macos_services.h',
                  'platform/posix/posix_values.h',
                  'base/system_calls.h', 'base/mounts.h'],
    # The kit's system layers implement its system interface and never
    # include the core's public header; its Apple face (the Objective-C API
    # and the Swift model) is a client of that header alone.
    'kit/mac': ['kit/keepalive_platform.h', 'kit/keepalive_types.h',
                'platform/mac/strings.h', 'base/mounts.h'],
    'kit/apple': ['kit/apple/include/', 'kit/keepalive.h',
                  'kit/status_follower.h', 'platform/mac/strings.h'],
    'tools': ['kit/keepalive.h', 'base/utf8.h',
              'platform/macos_services.h'],
    'tools/keepalive': ['contract/', 'kit/keepalive.h', 'tools/readable.h',
                        'kit/status_follower.h',
                        'tools/doctor/doctor.h'],
    'tools/doctor': ['contract/', 'agent/main_app_locator.h', 'kit/keepalive.h',
                     'kit/embedded_agent.h', 'kit/keepalive_types.h',
                     'tools/readable.h',
                     'platform/macos_services.h', 'platform/linux/services.h',
                     'platform/posix/posix_values.h', 'base/utf8.h'],
}

include = re.compile(r'^\s*#\s*(?:include|import)\s+"([^"]+)"', re.M)
root = sys.argv[1]
faults = []
for folder, extra in sorted(ALLOWED.items()):
    path = os.path.join(root, folder)
    for name in sorted(os.listdir(path)):
        if os.path.splitext(name)[1] not in ('.h', '.cpp', '.mm', '.in'):
            continue
        with open(os.path.join(path, name), encoding='utf-8') as source:
            for used in include.findall(source.read()):
                own = os.path.dirname(used) == folder
                listed = any(used == allowed or
                             (allowed.endswith('/') and used.startswith(allowed))
                             for allowed in extra)
                if not own and not listed:
                    faults.append(f'{folder}/{name} includes {used}')
    print(f'{folder}: includes only its own headers and {len(extra)} allowed')
if faults:
    sys.exit('not allowed:\n  ' + '\n  '.join(faults))
