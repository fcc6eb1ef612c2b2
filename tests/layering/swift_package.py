"""Fails when the Swift package and the CMake build disagree: the kit's
sources (Package.swift's kitSources against the CMake targets the macOS kit
is made of), the contract's values as the package has them
(package/generated/contract/values.h against contract/write_values.cmake's
output), or the version (cmake/Version.cmake against CHANGELOG.md's latest
entry and the version the README tells a package user to add).

    swift_package.py SOURCE_ROOT
"""
import os
import re
import subprocess
import sys
import tempfile

root = sys.argv[1]
faults = []


def read(path):
    with open(os.path.join(root, path), encoding='utf-8') as f:
        return f.read()


def cmake_list(path, target, prefix, keep=lambda name: True):
    """The sources of add_library(<target> ...) in the CMake file `path`."""
    found = re.search(r'add_library\(' + re.escape(target) + r'\s+(\w+)\s+([^)]*)\)',
                      read(path))
    if not found:
        faults.append(f'{path} has no add_library({target} ...)')
        return set()
    names = [w for w in found.group(2).split() if not w.startswith('$<')]
    return {prefix + n for n in names if keep(n)}


# The sources: the macOS kit is its core, the flag's decision, the shared
# part of the agent's macOS backend, and its own macOS files.
cmake = (cmake_list('kit/CMakeLists.txt', 'keepalive_core', 'kit/')
         | cmake_list('CMakeLists.txt', 'agent_flag', '')
         | cmake_list('platform/CMakeLists.txt', 'platform_mac_shared', 'platform/')
         | cmake_list('kit/CMakeLists.txt', 'QuorvantisKeepAlive', 'kit/',
                      keep=lambda n: n.endswith('.mm')))
listed = re.search(r'let kitSources = \[(.*?)\]', read('Package.swift'), re.S)
package = set(re.findall(r'"([^"]+)"', listed.group(1))) if listed else set()
if not listed:
    faults.append('Package.swift has no kitSources list')
for name in sorted(cmake - package):
    faults.append(f'{name} is built by CMake but not listed in Package.swift')
for name in sorted(package - cmake):
    faults.append(f'{name} is listed in Package.swift but not built by CMake')
print(f'sources: {len(package)} in Package.swift, {len(cmake)} in CMake')

# The kit's target lies at the checkout's root: every other source file of
# the checkout must lie under a path it excludes (an unhandled file is a
# warning in every integrator's build), and every excluded path must exist
# (a missing one is a warning too).
listed = re.search(r'let notTheKit = \[(.*?)\]', read('Package.swift'), re.S)
excluded = re.findall(r'"([^"]+)"', listed.group(1)) if listed else []
if not listed:
    faults.append('Package.swift has no notTheKit list')
for path in excluded:
    if not os.path.exists(os.path.join(root, path)):
        faults.append(f'Package.swift excludes {path}, which does not exist')
tracked = subprocess.run(['git', '-C', root, 'ls-files'], capture_output=True,
                         text=True).stdout.split()
for name in tracked:
    if (os.path.splitext(name)[1] in ('.c', '.cpp', '.m', '.mm', '.swift')
            and name not in package and name != 'Package.swift'
            and not any(name == e or name.startswith(e + '/')
                        for e in excluded)):
        faults.append(f'{name} is neither a source of the kit\'s target nor '
                      'excluded from it in Package.swift')

# The contract's values as the package has them.
with tempfile.TemporaryDirectory() as scratch:
    fresh = os.path.join(scratch, 'values.h')
    subprocess.run(['cmake', f'-DOUTPUT={fresh}', '-P',
                    os.path.join(root, 'contract/write_values.cmake')],
                   check=True)
    with open(fresh, encoding='utf-8') as f:
        if f.read() != read('package/generated/contract/values.h'):
            faults.append('package/generated/contract/values.h is not what '
                          'contract/write_values.cmake writes: run cmake '
                          '-DOUTPUT=package/generated/contract/values.h -P '
                          'contract/write_values.cmake')

# The version.
version = re.search(r'set\(QUORVANTIS_VERSION ([0-9.]+)\)',
                    read('cmake/Version.cmake'))
version = version.group(1) if version else None
latest = re.search(r'^## ([0-9.]+)', read('CHANGELOG.md'), re.M)
if not latest or latest.group(1) != version:
    faults.append(f'CHANGELOG.md\'s latest entry is '
                  f'{latest.group(1) if latest else "missing"}, the '
                  f'version {version}')
for told in re.findall(r'from: "([0-9.]+)"', read('README.md')):
    if told != version:
        faults.append(f'README.md tells package users {told}, the version '
                      f'{version}')
if not re.search(r'from: "([0-9.]+)"', read('README.md')):
    faults.append('README.md tells no version to add the package at')
print(f'version: {version}')

if faults:
    print('not in agreement:', *faults, sep='\n  ', file=sys.stderr)
    sys.exit(1)
