"""Prints the accessible tree of every application named Klient, as JSON,
as a screen reader sees it through AT-SPI."""
import json, pyatspi
def walk(node, depth=0):
    states = node.getState()
    return {"role": node.getRoleName(), "name": node.name, "description": node.description,
            "checked": states.contains(pyatspi.STATE_CHECKED),
            "children": [walk(c, depth + 1) for c in node if c is not None] if depth < 8 else []}
desktop = pyatspi.Registry.getDesktop(0)
print(json.dumps([walk(app) for app in desktop if app is not None and app.name == "Klient"]))
