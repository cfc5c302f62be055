#!/usr/bin/env bash
# How long the running window keeps a command waiting while `kelo history --json` writes out
# a long history through it: a task with 100,000 entries, `kelo list` asked every 50 ms
# meanwhile, the longest answer printed.
#   bench/bench_history_window.sh [BIN_DIR] [ENTRIES]   (default build/default/bin, 100000)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=${1:-$here/../build/default/bin}
entries=${2:-100000}
kelo=$bin/kelo
work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-bench-XXXXXX")
trap 'kill "${window:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export XDG_CONFIG_HOME=$work XDG_RUNTIME_DIR=$work/run TMPDIR=$work/run QT_QPA_PLATFORM=offscreen
id=$("$kelo" add "A task with a long history")
python3 - "$work/Kelo/tasks.db" "$id" "$entries" <<'PY'
import json, sqlite3, sys
db, task, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
con = sqlite3.connect(db)
def version(i):
    return json.dumps({"id": task, "summary": "s%d" % i, "note": "", "created": None,
                       "due": None, "finished": None, "tags": [], "repeat": None})
con.executemany("insert into kelo_history (taskid, at, by, change, summary, size, before, after)"
                " values (?, '2027-01-01T10:00:00Z', 'shell', 'edit', ?, 300, ?, ?)",
                ((task, "s%d" % (i + 1), version(i), version(i + 1)) for i in range(n)))
con.commit()
PY
dbus-run-session -- "$kelo" >"$work/window.log" 2>&1 &
window=$!
# Up once its command channel is there (a client alone works on the file itself).
for _ in $(seq 200); do [ -n "$(find "$work/run" -type s 2>/dev/null)" ] && break; sleep 0.1; done
[ -n "$(find "$work/run" -type s)" ] || { echo "kelo did not start" >&2; exit 1; }
sleep 1
start=$(date +%s%N)
"$kelo" history --json >"$work/history.json" &
history=$!
longest=0
while kill -0 "$history" 2>/dev/null; do
    t=$(date +%s%N)
    "$kelo" list >/dev/null
    ms=$(( ($(date +%s%N) - t) / 1000000 ))
    [ "$ms" -gt "$longest" ] && longest=$ms
    sleep 0.05
done
wait "$history"
echo "kelo history --json of $entries entries: $(( ($(date +%s%N) - start) / 1000000 )) ms," \
     "$(stat -c %s "$work/history.json") bytes; longest kelo list meanwhile: $longest ms"
