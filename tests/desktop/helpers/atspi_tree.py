#!/usr/bin/python3
"""Prints what a screen reader reads of an application over AT-SPI: one JSON object per
accessible (role, name, description, labelled-by, value), depth first.

    atspi_tree.py APPLICATION_NAME [SECONDS]

Waits up to SECONDS (10) for the application on the accessibility bus; exit status 2 when it
never shows."""
import json
import sys
import time

import pyatspi


def find(name, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def labelled_by(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(relation.getTarget(i).name)
    return names


def value(acc):
    try:
        return acc.queryValue().currentValue
    except NotImplementedError:
        return None


def walk(acc, depth=0):
    if acc is None or depth > 30:
        return
    print(json.dumps({"role": acc.getRoleName(), "name": acc.name, "description": acc.description,
                      "labelledBy": labelled_by(acc), "value": value(acc)}, ensure_ascii=False), flush=True)
    for i in range(acc.childCount):
        walk(acc.getChildAtIndex(i), depth + 1)


def main():
    app = find(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 10.0)
    if app is None:
        print("no application %r on the accessibility bus" % sys.argv[1], file=sys.stderr)
        return 2
    walk(app)
    return 0


if __name__ == "__main__":
    sys.exit(main())
