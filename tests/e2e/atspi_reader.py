#!/usr/bin/python3
# A screen reader's view of a window over AT-SPI (python3-pyatspi), for the
# end-to-end wizard test: it finds the window by its title and runs steps
#   see=ROLE:NAME     waits until a shown accessible of that role and name is
#                     there and prints it with its states
#   press=NAME        runs the first action (press, toggle) of the shown,
#                     enabled accessible of that name
#   dump              prints every shown accessible: role|name|states|description|text
#   write=PATH        writes "go" into the file (lets a held tool of the test go)
# Each step that fails prints "missing ..." and ends with exit code 1.
import sys
import time

import pyatspi

LIMIT = 60  # seconds a step may wait for the window to get there


def shown(node):
    return pyatspi.STATE_SHOWING in node.getState().getStates()


def states(node):
    names = []
    current = node.getState().getStates()
    for name, state in (("checked", pyatspi.STATE_CHECKED), ("enabled", pyatspi.STATE_ENABLED),
                        ("focused", pyatspi.STATE_FOCUSED), ("checkable", pyatspi.STATE_CHECKABLE)):
        if state in current:
            names.append(name)
    return ",".join(names)


def has_action(node):
    try:
        return node.queryAction().nActions > 0
    except NotImplementedError:
        return False


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount).replace("\n", "\\n")
    except NotImplementedError:
        return ""


def walk(node):
    if node is None:
        return
    if shown(node):
        yield node
    for child in node:
        yield from walk(child)


def find_window(title):
    end = time.time() + LIMIT
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None:
                continue
            for window in app:
                if window is not None and window.name == title:
                    return window
        time.sleep(0.2)
    return None


def wait_for(window, test):
    end = time.time() + LIMIT
    while time.time() < end:
        for node in walk(window):
            if test(node):
                return node
        time.sleep(0.2)
    return None


def main():
    window = find_window(sys.argv[1])
    if window is None:
        print("missing window " + sys.argv[1])
        return 1
    print("window|" + window.getRoleName() + "|" + window.name)
    for step in sys.argv[2:]:
        if step == "dump":
            for node in walk(window):
                print("|".join([node.getRoleName(), node.name, states(node), node.description, text_of(node)]))
            continue
        kind, _, what = step.partition("=")
        if kind == "write":
            with open(what, "w") as release:
                release.write("go")
            print("wrote|" + what)
        elif kind == "see":
            role, _, name = what.partition(":")
            node = wait_for(window, lambda n: n.getRoleName() == role and n.name == name)
            if node is None:
                print("missing " + what)
                return 1
            print("seen|" + role + "|" + name + "|" + states(node) + "|" + node.description)
        elif kind == "press":
            node = wait_for(window, lambda n: n.name == what and pyatspi.STATE_ENABLED in n.getState().getStates()
                            and has_action(n))
            if node is None:
                print("missing " + what)
                return 1
            node.queryAction().doAction(0)
            print("pressed|" + what)
    return 0


if __name__ == "__main__":
    sys.exit(main())
