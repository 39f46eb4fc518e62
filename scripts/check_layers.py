#!/usr/bin/env python3
"""Holds src/ to the floors of ARCHITECTURE.md.

Reads the floor table of ARCHITECTURE.md (floor, folder, namespaces) and
every C++ file under src/, then fails, naming the file and line, when
  - a file includes a header of a folder on a higher floor,
  - folders include each other in a circle (one include per edge is shown),
  - a file opens a namespace owned by a folder on a higher floor,
  - a folder of src/ holding C++ files is missing from the table, or the
    table names a folder that does not exist.

    scripts/check_layers.py [ROOT]     (ROOT: the checkout, default ..)
"""

import re
import sys
from pathlib import Path

ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([^`]+)`\s*\|([^|]*)\|")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
NAMESPACE = re.compile(r"^\s*namespace\s+(tessellon(?:::\w+)*)\s*\{")
SOURCES = (".h", ".cc", ".inc")


def read_floors(architecture):
    floors, owners = {}, {}
    for line in architecture.read_text(encoding="utf-8").splitlines():
        m = ROW.match(line)
        if not m:
            continue
        floor, folder = int(m.group(1)), m.group(2).rstrip("/")
        floors[folder] = floor
        for ns in re.findall(r"`([^`]+)`", m.group(3)):
            owners.setdefault(ns, []).append(folder)
    return floors, owners


def namespace_floor(ns, owners, floors):
    """The lowest floor of a folder owning the longest declared prefix."""
    parts = ns.split("::")
    while parts:
        name = "::".join(parts)
        if name in owners:
            return min(floors[f] for f in owners[name]), name
        parts.pop()
    return None, None


def find_cycles(edges):
    """Strongly connected components of more than one folder (Tarjan, iterative)."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    components.append(sorted(component))
    return components


def main(argv):
    root = Path(argv[1] if len(argv) > 1 else Path(__file__).resolve().parent.parent)
    src = root / "src"
    floors, owners = read_floors(root / "ARCHITECTURE.md")
    faults = []

    def folder_of(path):
        return str(path.parent.relative_to(root)).replace("\\", "/")

    folders_with_code = set()
    edges, witness = {}, {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        folder = folder_of(path)
        folders_with_code.add(folder)
        if folder not in floors:
            continue
        rel = path.relative_to(root)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if m:
                target = src / m.group(1)
                if not target.is_file():
                    continue  # a header of a dependency, or one beside the file
                to = folder_of(target)
                if to == folder or to not in floors:
                    continue
                if floors[to] > floors[folder]:
                    faults.append(f"{rel}:{number}: includes {m.group(1)} from floor {floors[to]} "
                                  f"({to}/) above its own floor {floors[folder]} ({folder}/)")
                edges.setdefault(folder, set()).add(to)
                witness.setdefault((folder, to), f"{rel}:{number}")
                continue
            m = NAMESPACE.match(line)
            if m:
                floor, owner = namespace_floor(m.group(1), owners, floors)
                if floor is not None and floor > floors[folder]:
                    faults.append(f"{rel}:{number}: opens namespace {m.group(1)} (owned on floor {floor} "
                                  f"as {owner}) above its own floor {floors[folder]} ({folder}/)")

    for folder in sorted(folders_with_code - set(floors)):
        faults.append(f"{folder}/: holds C++ files but has no row in ARCHITECTURE.md")
    for folder in sorted(set(floors) - folders_with_code):
        faults.append(f"ARCHITECTURE.md: names {folder}/, which holds no C++ files")

    for component in find_cycles(edges):
        members = set(component)
        ties = [f"{a}/ -> {b}/ ({witness[(a, b)]})"
                for a in component for b in sorted(edges.get(a, ())) if b in members]
        faults.append("folders include each other in a circle: " + "; ".join(ties))

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"layer check: {len(faults)} fault(s); ARCHITECTURE.md has the floors", file=sys.stderr)
        return 1
    print(f"layer check: {len(folders_with_code)} folders on {len(set(floors.values()))} floors, "
          "every include and namespace downward, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
