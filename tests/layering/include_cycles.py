#!/usr/bin/env python3
"""Fails when the files of a folder lean on each other in a circle.

    include_cycles.py SOURCE_ROOT FOLDER

Each file of FOLDER (a .h and its .cpp or .mm counting as one part, by their
shared name) depends on the parts of FOLDER whose headers it includes. The
parts must form no cycle: each can then be read, and changed, with only the
parts below it in mind. Prints the parts in an order where each comes after
all it depends on, or the cycle found.
"""
import os
import re
import sys

root, folder = sys.argv[1], sys.argv[2]
path = os.path.join(root, folder)
include = re.compile(r'#\s*include\s+"' + re.escape(folder) + r'/([A-Za-z0-9_]+)\.h"')
edges = {}
for name in sorted(os.listdir(path)):
    part, extension = os.path.splitext(name)
    if extension not in ('.h', '.cpp', '.mm'):
        continue
    with open(os.path.join(path, name), encoding='utf-8') as source:
        for used in include.findall(source.read()):
            if used != part:
                edges.setdefault(part, set()).add(used)
    edges.setdefault(part, set())

order, state = [], {}


def visit(part, trail):
    if state.get(part) == 'done':
        return
    if state.get(part) == 'open':
        cycle = trail[trail.index(part):] + [part]
        sys.exit(f'{folder}: a circle of includes: {" -> ".join(cycle)}')
    state[part] = 'open'
    for used in sorted(edges.get(part, ())):
        visit(used, trail + [part])
    state[part] = 'done'
    order.append(part)


for part in sorted(edges):
    visit(part, [])
print(f'{folder}: no circle; from the bottom up: {", ".join(order)}')
