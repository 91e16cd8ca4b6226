#!/usr/bin/python3
"""The player's window as a screen reader reads it: starts the program, finds it in the accessibility tree that
WebKit's bridge exposes over AT-SPI, and checks that the main screen's landmarks and controls are there with their
names. The start screen without a music service has no rows; the track list's grid is checked in the page's own
end-to-end tests. Needs an X display and a D-Bus session of its own, with the accessibility bus (at-spi2-core) on it:

    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 tests/e2e/accessibility_tree.py PROGRAM

PROGRAM is a kelvo-play built with the page embedded. Exits 0 when every control was found with its name, 1 when
one was missing (the tree it read is printed), 2 when the program never showed up in the tree.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi
from gi.repository import GLib

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# What must be there: AT-SPI role names a control may have, and its accessible name.
BUTTON = {"push button", "toggle button"}
EXPECTED = [
    (BUTTON, "Играть"),
    (BUTTON, "Предыдущий"),
    (BUTTON, "Следующий"),
    (BUTTON, "Случайный порядок"),
    (BUTTON, "Без повтора"),
    ({"slider"}, "Позиция"),
    ({"slider"}, "Громкость"),
    ({"slider"}, "Усиление звука"),
    ({"entry"}, "Поиск"),
    ({"combo box"}, "Сортировка"),
]
# The landmarks, by the ARIA role WebKit names in "xml-roles", and their names.
EXPECTED_LANDMARKS = [("complementary", "Медиатека"), ("navigation", "Разделы"), ("main", ""), ("contentinfo", "")]

APPEARS_WITHIN_S = 40.0
# The house collection's rows and the sidebar make a few hundred nodes; a bound keeps a runaway walk short.
MAX_NODES = 5000


def walk(root):
    """Every node under `root`, depth first, with its depth; nodes that vanish while read are skipped."""
    stack = [(root, 0)]
    seen = 0
    while stack and seen < MAX_NODES:
        node, depth = stack.pop()
        seen += 1
        yield node, depth
        try:
            count = node.get_child_count()
        except GLib.Error:
            continue
        for index in reversed(range(count)):
            try:
                child = node.get_child_at_index(index)
            except GLib.Error:
                continue
            if child is not None:
                stack.append((child, depth + 1))


def describe(node):
    """Role, name and ARIA role of a node, or None when it is gone."""
    try:
        attributes = node.get_attributes() or {}
        return node.get_role_name(), node.get_name() or "", attributes.get("xml-roles", "")
    except GLib.Error:
        return None


def player_application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is not None and application.get_process_id() == pid:
                return application
        except GLib.Error:
            continue
    return None


def read_tree(application):
    nodes = []
    for node, depth in walk(application):
        described = describe(node)
        if described is not None:
            nodes.append((depth, *described))
    return nodes


def missing_controls(nodes):
    missing = []
    for roles, name in EXPECTED:
        if not any(role in roles and found == name for _, role, found, _ in nodes):
            missing.append(f"{'/'.join(sorted(roles))} «{name}»")
    for xml_role, name in EXPECTED_LANDMARKS:
        if not any(role == "landmark" and xml_role in roles.split() and found == name for _, role, found, roles in nodes):
            missing.append(f"landmark {xml_role} «{name}»")
    return missing


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} PROGRAM", file=sys.stderr)
        return 2
    program = os.path.realpath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="kelvo-a11y-")
    environment = {
        key: value for key, value in os.environ.items() if key not in {"NO_AT_BRIDGE", "GTK_A11Y", "WEBKIT_A11Y"}
    }
    environment.update(
        HOME=home,
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        LANG="C.UTF-8",
    )
    Atspi.init()
    player = subprocess.Popen(
        [program], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True
    )
    nodes = []
    missing = ["the program"]
    try:
        deadline = time.monotonic() + APPEARS_WITHIN_S
        while time.monotonic() < deadline and player.poll() is None:
            application = player_application(player.pid)
            if application is not None:
                nodes = read_tree(application)
                missing = missing_controls(nodes)
                if not missing:
                    break
            time.sleep(0.5)
    finally:
        if player.poll() is None:
            os.killpg(player.pid, signal.SIGTERM)
            try:
                player.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(player.pid, signal.SIGKILL)
                player.wait()
        shutil.rmtree(home, ignore_errors=True)

    if not nodes:
        print("The program never appeared in the accessibility tree.", file=sys.stderr)
        print(player.stderr.read().decode(errors="replace")[-4000:], file=sys.stderr)
        return 2
    if missing:
        for depth, role, name, xml_roles in nodes:
            print(f"{'  ' * depth}{role} «{name}» {xml_roles}".rstrip())
        print("Missing from the accessibility tree: " + "; ".join(missing), file=sys.stderr)
        return 1
    print(f"Every main control is named in the accessibility tree ({len(nodes)} nodes read).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
