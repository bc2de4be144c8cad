#!/usr/bin/env python3
"""Checks that includes run only downward between the rooms of the tree.

A room is a folder whose CMakeLists makes a library or a program; the
project's libraries its targets link (the DEPS of scada_library and the
others, target_link_libraries) are the rooms it builds on directly, and
whatever those build on it may include as well. The links are the one
place the directions are written: this reads them from the CMakeLists.
A file may include its own room and the rooms below it, nothing else.
Tests and test helpers (files named *test*, *fixture*) may also include
testing/ and what the tests of their room link (the DEPS of scada_test and
scada_ui_test and the test programs'; not their MAIN). testing/ is
header-only and links nothing: the rooms its helpers build on are the
BUILDS_ON property of test_support. Only client/qt and the rooms inside it
include Qt headers. bench/ and fuzz/ sit on top and may include anything.

The rooms' links must run one way: a room that reaches itself again
through them is an arrow up, and fails the check.

Prints every offending line as file:line: and exits with 1; 0 when clean.
"""
import os
import re
import sys

# Folders whose CMakeLists make no room.
NOT_ROOMS = ("bench", "fuzz", "build")
TARGET_CALL = re.compile(r"\b(scada_library|scada_test|scada_ui_test|add_library|add_executable|"
                         r"target_link_libraries|set_property)\s*\(")
KEYWORDS = {"SOURCES", "DEPS", "LABELS", "MAIN", "TIMEOUT", "NO_UNITY", "PUBLIC", "PRIVATE",
            "INTERFACE", "STATIC", "SHARED", "OBJECT", "TARGET", "PROPERTY", "APPEND"}
TEST_NAME = re.compile(r"test|fixture")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED_QT = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]+|Qt[A-Za-z]+/[^>]*)>")


def cmake_calls(text):
    """(command, arguments) of the calls that make and link targets."""
    text = re.sub(r"#[^\n]*", "", text)
    for match in TARGET_CALL.finditer(text):
        depth, end = 1, match.end()
        while depth:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        yield match.group(1), text[match.end():end - 1].split()


def read_rooms():
    """room -> the rooms it builds on; room -> the rooms its tests link."""
    targets = {}  # name -> (room, is a test)
    links = {}  # name -> the targets it links
    for root, dirs, files in os.walk("."):
        dirs[:] = sorted(d for d in dirs if d not in NOT_ROOMS and not d.startswith("."))
        if root == "." or "CMakeLists.txt" not in files:
            continue
        room = os.path.relpath(root)
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as cmake:
            calls = list(cmake_calls(cmake.read()))
        for command, args in calls:
            if command == "target_link_libraries":
                links.setdefault(args[0], []).extend(a for a in args[1:] if a not in KEYWORDS)
            elif command == "set_property":
                # set_property(TARGET name PROPERTY BUILDS_ON target...)
                if args[:1] == ["TARGET"] and "BUILDS_ON" in args:
                    links.setdefault(args[1], []).extend(args[args.index("BUILDS_ON") + 1:])
            else:
                name = args[0]
                is_test = command in ("scada_test", "scada_ui_test") or (
                    command == "add_executable" and TEST_NAME.search(name) is not None)
                targets[name] = (room, is_test)
                keyword = None
                for arg in args[1:]:
                    if arg in KEYWORDS:
                        keyword = arg
                    elif keyword == "DEPS":
                        links.setdefault(name, []).append(arg)
    rooms, test_rooms = {}, {}
    for name, (room, is_test) in targets.items():
        rooms.setdefault(room, set())
        lowers = {targets[t][0] for t in links.get(name, []) if t in targets} - {room}
        (test_rooms if is_test else rooms).setdefault(room, set()).update(lowers)
    return rooms, test_rooms


def arrows_up(rooms):
    """The rooms that reach themselves again through their links."""
    cycles = []
    state = {}  # room -> 1 while walked, 2 when done

    def walk(room, path):
        state[room] = 1
        for lower in sorted(rooms[room]):
            if state.get(lower) == 1:
                cycles.append(path[path.index(lower):] + [lower])
            elif lower not in state:
                walk(lower, path + [lower])
        state[room] = 2

    for room in sorted(rooms):
        if room not in state:
            walk(room, [room])
    return cycles


def below(rooms, room, seen=None):
    """The rooms a room may include: itself and everything under it."""
    if seen is None:
        seen = set()
    if room in seen:
        return seen
    seen.add(room)
    for lower in rooms[room]:
        below(rooms, lower, seen)
    return seen


def room_of(rooms, path):
    best = None
    for room in rooms:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    rooms, test_rooms = read_rooms()
    cycles = arrows_up(rooms)
    for cycle in cycles:
        print(f"check_rooms: the links run back up: {' -> '.join(cycle)}", file=sys.stderr)
    if cycles:
        return 1
    failures = 0
    for folder in sorted(set(r.split("/")[0] for r in rooms)):
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cc")):
                    continue
                path = os.path.join(root, name)
                room = room_of(rooms, path)
                if room is None:
                    continue
                allowed = below(rooms, room)
                if TEST_NAME.search(name):
                    allowed = allowed | below(rooms, "testing")
                    for upper in test_rooms.get(room, ()):
                        allowed = allowed | below(rooms, upper)
                qt_room = room == "client/qt" or room.startswith("client/qt/")
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = QUOTED.match(line)
                        if match:
                            target = room_of(rooms, match.group(1))
                            if target is not None and target not in allowed:
                                print(f"{path}:{number}: {room} may not include {target}: "
                                      f"{line.strip()}", file=sys.stderr)
                                failures += 1
                        elif not qt_room and ANGLED_QT.match(line):
                            print(f"{path}:{number}: only client/qt includes Qt: {line.strip()}",
                                  file=sys.stderr)
                            failures += 1
    if failures:
        print(f"check_rooms: {failures} include(s) against the rooms' order", file=sys.stderr)
        return 1
    print(f"check_rooms: every include of the {len(rooms)} rooms runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
