#!/usr/bin/env bash
# Shows what a screen reader sees of kelo: starts it under Xvfb inside its own session bus
# with the accessibility bus, in a temporary home with two sample tasks, and prints every
# control by role and name and the first rows of each list, read through AT-SPI.
# Needs python3-pyatspi (apt-get install python3-pyatspi).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kelo="$(dirname "$here")/build/default/bin/kelo"
work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-a11y-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/Kelo" "$work/runtime"
chmod 700 "$work/runtime"
sqlite3 "$work/config/Kelo/tasks.db" <<'SQL'
CREATE TABLE IF NOT EXISTS tasks( taskid VARCHAR(16), summary VARCHAR(1024) DEFAULT NULL, note TEXT DEFAULT NULL, createddt DATETIME DEFAULT NULL, duedt DATETIME DEFAULT NULL, finisheddt DATETIME DEFAULT NULL, PRIMARY KEY(taskid ASC));
INSERT INTO tasks VALUES('TaskAAAAAAAAAAAA','Water the plants',NULL,datetime('now'),NULL,NULL);
INSERT INTO tasks VALUES('TaskBBBBBBBBBBBB','Pay the bill',NULL,datetime('now'),NULL,datetime('now','localtime'));
SQL
cat >"$work/walk.py" <<'PY'
import sys, time
import pyatspi
desktop = pyatspi.Registry.getDesktop(0)
app = None
for _ in range(40):
    app = next((a for a in desktop if a and a.name.lower().startswith('kelo')), None)
    if app:
        break
    time.sleep(0.5)
if not app:
    sys.exit("kelo is not on the accessibility bus")

def walk(node, depth):
    role, name = node.getRoleName(), node.name
    print('  ' * depth + f'{role}: {name!r}')
    if role in ('table', 'tree table', 'tree'):
        table = node.queryTable()
        print('  ' * depth + f'  {table.nRows} rows x {table.nColumns} columns')
        for row in range(min(table.nRows, 5)):
            cells = []
            for column in range(table.nColumns):
                cell = table.getAccessibleAt(row, column)
                checked = cell.getState().contains(pyatspi.STATE_CHECKED)
                cells.append(repr(cell.name) + (' (checked)' if checked else ''))
            print('  ' * depth + f'  row {row}: ' + ', '.join(cells))
        return
    for child in node:
        walk(child, depth + 1)

for window in app:
    # A screen reader announces a window only when its role is a frame.
    print(f'window {window.name!r} has the role: {window.getRoleName()}')
    walk(window, 0)
PY
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
dbus-run-session -- bash -c '
    # The bus and its registry say that they run: only the walk goes to the output.
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null &
    launcher=$!
    sleep 1
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \"$1\" &
        kelo=\$!
        sleep 3
        /usr/bin/python3 \"$2\" || status=\$?
        kill -TERM \$kelo
        wait \$kelo
        exit \${status:-0}"
    status=$?
    kill $launcher 2>/dev/null || true
    exit $status
' a11y "$kelo" "$work/walk.py" 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
