#!/usr/bin/env python3
"""Fails when a mirror of the kit's error codes disagrees with their one
table (kit/error_codes.h): the C++ enum's numbers, the table's stable names,
the Objective-C enum (kit/apple/include/QuorvantisKeepAlive.h) and the table of codes
in the documentation (README.md or docs/*.md) must name the same codes, each
with the same number and name.

    error_codes.py SOURCE_ROOT
"""
import glob
import os
import re
import sys

root = sys.argv[1]


def read(path):
    with open(os.path.join(root, path), encoding='utf-8') as source:
        return source.read()


table = read('kit/error_codes.h')
enum = {name: int(number) for name, number in
        re.findall(r'^\s*k(\w+) = (\d+),', table, re.M) if name != 'None'}
names = dict(re.findall(r'\{ErrorCode::k(\w+), "(\w+)"\}', table))
objc = {name: int(number) for name, number in
        re.findall(r'^\s*QVKeepAliveError(\w+) = (\d+),',
                   read('kit/apple/include/QuorvantisKeepAlive.h'), re.M)}
documented = {}
for path in ['README.md'] + sorted(glob.glob(os.path.join(root, 'docs', '*.md'))):
    text = read(os.path.relpath(path, root) if os.path.isabs(path) else path)
    for code, swift, json in re.findall(
            r'^\| `QVKeepAliveError(\w+)` \| `\.(\w+)` \| `(\w+)` \|', text,
            re.M):
        documented[code] = (swift, json)

faults = []
for code, number in sorted(enum.items()):
    name = code[0].lower() + code[1:]
    if names.get(code) != name:
        faults.append(f'the table names k{code} {names.get(code)!r}, not {name!r}')
    if objc.get(code) != number:
        faults.append(f'QVKeepAliveError{code} is {objc.get(code)}, '
                      f'the table\'s k{code} {number}')
    if documented.get(code) != (name, name):
        faults.append(f'the documentation\'s row of QVKeepAliveError{code} is '
                      f'{documented.get(code)}, not .{name} and {name}')
for mirror, codes in (('the table', names), ('the Objective-C enum', objc),
                      ('the documentation', documented)):
    for extra in sorted(set(codes) - set(enum)):
        faults.append(f'{mirror} has {extra}, which the enum has not')
if faults:
    sys.exit('error codes disagree:\n  ' + '\n  '.join(faults))
print(f'{len(enum)} error codes: the table, the Objective-C enum and the '
      'documentation agree')
