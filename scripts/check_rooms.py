#!/usr/bin/env python3
"""Checks that includes run only downward between the rooms of the tree.

Each room (a folder with a CMake library of its own) names the rooms it
builds on directly; whatever those build on it may include as well. A file
may include its own room and the rooms below it, nothing else. Tests and
test helpers (files named *_test.cc, *_test_support.h, *_test_fixture.h)
may also include testing/. Only client/qt and the rooms inside it include Qt
headers. bench/ and fuzz/ sit on top and may include anything.
A few tests reach past their room as their CMakeLists link them
(TEST_ROOMS).

Prints every offending line as file:line: and exits with 1; 0 when clean.
"""
import os
import re
import sys

# room -> the rooms it builds on directly. Longest matching folder wins.
ROOMS = {
    "platform": [],
    "common/base": ["platform"],
    "common/base/net": ["common/base"],
    "common/base/ipc": ["common/base/net"],
    "common/model": ["common/base/ipc"],
    "testing": ["common/model"],
    "server/component": ["common/base"],
    "server/history": ["common/model", "server/component"],
    "server/devices": ["common/model"],
    "server/devices/iec": ["server/devices"],
    "server/devices/modbus": ["server/devices"],
    "server/devices/field": ["server/devices/iec", "server/devices/modbus"],
    "server/app/config": ["common/model", "server/component"],
    "server/app/events": ["server/app/config", "server/history"],
    "server/app/tags": ["server/app/config", "server/devices", "server/history"],
    "server/app/realtime": ["server/app/tags", "server/app/events"],
    "server/app/core": ["server/app/realtime", "server/devices/field"],
    "server/app": ["server/app/core"],
    "client/ui": ["common/base"],
    "client/xml": ["common/base"],
    "client/scheme": ["client/xml"],
    "client/link": ["common/model"],
    "client/controls": ["client/ui"],
    "client/graph": ["client/ui", "client/link"],
    "client/app": ["client/controls", "client/link", "client/xml"],
    "client/opc": ["client/link"],
    "client/qt": ["client/ui"],
    "client/qt/controls": ["client/qt", "client/controls"],
    "client/qt/scheme": ["client/qt", "client/views/scheme"],
    "client/qt/dialogs": ["client/qt/controls", "client/app"],
    "client/views/shell": ["client/app", "client/controls"],
    "client/views/objects": ["client/app", "client/controls"],
    "client/views/table": ["client/views/objects"],
    "client/views/sheet": ["client/views/objects"],
    "client/views/events": ["client/views/objects", "client/views/export"],
    "client/views/export": ["client/app", "client/controls"],
    "client/views/config": ["client/app"],
    "client/qt/config": ["client/qt/dialogs", "client/views/config"],
    "client/views/config_table": ["client/app", "client/controls"],
    "client/views/tree": ["client/app"],
    "client/qt/views": ["client/qt/controls", "client/views/tree", "client/views/objects"],
    "client/views/scheme": ["client/views/objects", "client/scheme"],
    "client/views/graph": ["client/views/objects", "client/views/export", "client/graph"],
    "client/qt/shell": ["client/qt/dialogs", "client/qt/views", "client/qt/config",
                        "client/qt/scheme", "client/app", "client/opc", "client/views/shell",
                        "client/views/events", "client/views/export",
                        "client/views/config_table", "client/views/graph",
                        "client/views/table", "client/views/sheet"],
    "client/shell": ["client/qt/shell", "client/qt/dialogs", "client/graph"],
}
# Rooms that share a folder with another: a library of its own whose files
# lie beside the folder's (path without extension -> room).
ROOM_FILES = {
    "client/qt/colored_text_test": "client/qt/dialogs",
    "client/qt/desktop_file_opener": "client/qt/dialogs",
    "client/qt/config_table_window_test": "client/qt/dialogs",
    "client/qt/device_log_window_test": "client/qt/dialogs",
    "client/qt/edit_prompt_parts": "client/qt/dialogs",
    "client/qt/dialog_test_support": "client/qt/dialogs",
    "client/qt/document_browser_element": "client/qt/dialogs",
    "client/qt/interval_dialog": "client/qt/dialogs",
    "client/qt/interval_dialog_test": "client/qt/dialogs",
    "client/qt/manual_input_dialog": "client/qt/dialogs",
    "client/qt/manual_input_dialog_test": "client/qt/dialogs",
    "client/qt/manual_input_e2e_test": "client/qt/dialogs",
    "client/qt/modal_dialog": "client/qt/dialogs",
    "client/qt/object_dialogs": "client/qt/dialogs",
    "client/qt/object_dialogs_test": "client/qt/dialogs",
    "client/qt/object_select_dialog": "client/qt/dialogs",
    "client/qt/object_select_dialog_test": "client/qt/dialogs",
    "client/qt/operator_prompt_dialogs": "client/qt/dialogs",
    "client/qt/graph_views_window_test": "client/qt/dialogs",
    "client/qt/period_dialogs": "client/qt/dialogs",
    "client/qt/save_file_prompts": "client/qt/dialogs",
    "client/qt/shell_dialogs": "client/qt/dialogs",
    "client/qt/shell_dialogs_test": "client/qt/dialogs",
    "client/qt/shell_helpers": "client/qt/dialogs",
    "client/qt/small_view_parts": "client/qt/dialogs",
    "client/qt/small_views_test": "client/qt/dialogs",
    "client/qt/summary_period_dialog": "client/qt/dialogs",
    "client/qt/transport_dialog": "client/qt/dialogs",
    "client/qt/transport_dialog_test": "client/qt/dialogs",
    "client/qt/value_table_window_test": "client/qt/dialogs",
}
# Tests that reach past their room, as their CMakeLists link them: those of
# the server's services talk to them through a logged-in session (the
# application core's session fixture); the graph's window test sits in
# client/qt, the only room that includes Qt, and so do the tests of the
# views' Qt parts.
TEST_ROOMS = {
    "client/qt": ["client/graph"],
    "client/views/sheet": ["client/views/table"],
    "client/qt/dialogs": ["client/views/shell", "client/views/config_table", "client/views/graph",
                          "client/views/table"],
    # The scheme against the real server with the program's menus, dialogs
    # and value table.
    "client/qt/scheme": ["client/qt/shell", "client/views/table"],
    "server/app/config": ["server/app/core"],
    "server/app/events": ["server/app/core"],
    "server/app/realtime": ["server/app/core"],
}
QT_ROOMS = ("client/qt", "client/qt/controls", "client/qt/dialogs", "client/qt/config",
            "client/qt/views", "client/qt/scheme", "client/qt/shell")
TEST_NAME = re.compile(r"test|fixture")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED_QT = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]+|Qt[A-Za-z]+/[^>]*)>")


def room_of(path):
    stem = os.path.splitext(path)[0]
    if stem in ROOM_FILES:
        return ROOM_FILES[stem]
    best = None
    for room in ROOMS:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def below(room, seen=None):
    """The rooms a room may include: itself and everything under it."""
    if seen is None:
        seen = set()
    if room in seen:
        return seen
    seen.add(room)
    for lower in ROOMS[room]:
        below(lower, seen)
    return seen


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    for room, lowers in list(ROOMS.items()) + [(r, u) for r, u in TEST_ROOMS.items()] + [
            (f, [r]) for f, r in ROOM_FILES.items()]:
        for lower in lowers:
            if lower not in ROOMS:
                print(f"check_rooms: {room} names an unknown room {lower}", file=sys.stderr)
                return 1
    failures = 0
    for folder in sorted(set(r.split("/")[0] for r in ROOMS)):
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cc")):
                    continue
                path = os.path.join(root, name)
                room = room_of(path)
                if room is None:
                    continue
                allowed = below(room)
                if TEST_NAME.search(name):
                    allowed = allowed | below("testing")
                    for upper in TEST_ROOMS.get(room, []):
                        allowed = allowed | below(upper)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = QUOTED.match(line)
                        if match:
                            target = room_of(match.group(1))
                            if target is not None and target not in allowed:
                                print(f"{path}:{number}: {room} may not include {target}: "
                                      f"{line.strip()}", file=sys.stderr)
                                failures += 1
                        elif room not in QT_ROOMS and ANGLED_QT.match(line):
                            print(f"{path}:{number}: only client/qt includes Qt: {line.strip()}",
                                  file=sys.stderr)
                            failures += 1
    if failures:
        print(f"check_rooms: {failures} include(s) against the rooms' order", file=sys.stderr)
        return 1
    print("check_rooms: every include runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
