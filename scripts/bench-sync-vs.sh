#!/bin/sh
# Kelo's sync side by side with vdirsyncer on the same local server: seeds a Radicale and a
# Xandikos collection with N VTODOs (default 10000, at most 10000), then times Kelo's first
# sync and the syncs after it (bench_sync --collection) and vdirsyncer's first sync
# (discover and sync) and no-change sync. Requests are counted twice: as each client
# reports them (Kelo) and as the server logged them (both clients, login challenges
# included).
#
# Usage: scripts/bench-sync-vs.sh [N] [radicale] [xandikos]   (both servers by default)
# BENCH_SYNC=path/to/bench_sync measures another build of Kelo (for before/after figures);
# BENCH_TIMEOUT (seconds, default 900) ends a client run that takes longer;
# BENCH_CLIENTS="kelo" (or "vdirsyncer") measures one client only.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-10000}
[ "$#" -gt 0 ] && shift
[ "$count" -gt 10000 ] && count=10000
servers=${*:-radicale xandikos}
bench=${BENCH_SYNC:-$root/build/default/bin/bench_sync}
limit=${BENCH_TIMEOUT:-900}
clients=${BENCH_CLIENTS:-kelo vdirsyncer}
user=alice
password=wonderland
work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

[ -x "$bench" ] || { echo "no $bench: build the target bench_sync first" >&2; exit 1; }

want() {
    case " $clients " in *" $1 "*) return 0 ;; esac
    return 1
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_port() {
    for _ in $(seq 100); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 0.2)" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "server on port $1 did not come up" >&2
    return 1
}

# Writes N task files into a folder, as another client would have stored them.
seed_files() {
    python3 - "$1" "$count" <<'EOF'
import sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open("%s/seed-%d.ics" % (folder, i), "w", newline="") as f:
        f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VTODO\r\n"
                "UID:seed-%d@example.org\r\nDTSTAMP:20260101T000000Z\r\n"
                "SUMMARY:Server task %d\r\nDESCRIPTION:A note for task %d\r\n"
                "DUE:20260301T090000Z\r\nCATEGORIES:bench\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"
                % (i, i, i))
EOF
}

mkcalendar() {
    curl -s -o /dev/null -w '%{http_code}' -u "$user:$password" -X MKCALENDAR "$1"
}

# One calendar-query before any client, so that neither pays for the server's first look
# at the freshly written files.
warm() {
    curl -s -o /dev/null -u "$user:$password" -X REPORT -H 'Depth: 1' \
        -H 'Content-Type: application/xml' --data-binary \
        '<?xml version="1.0"?><c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/></d:prop><c:filter><c:comp-filter name="VCALENDAR"/></c:filter></c:calendar-query>' \
        "$1"
}

requests_logged() {
    case $1 in
    radicale) grep -c " request for " "$work/server.log" || true ;;
    xandikos) grep -c "aiohttp.access" "$work/server.log" || true ;;
    esac
}

start_radicale() {
    port=$(free_port)
    mkdir -p "$work/radicale"
    printf '%s:%s\n' "$user" "$password" >"$work/radicale/users"
    cat >"$work/radicale/config" <<EOF
[server]
hosts = 127.0.0.1:$port
timeout = 3600
[auth]
type = htpasswd
htpasswd_filename = $work/radicale/users
htpasswd_encryption = plain
[storage]
filesystem_folder = $work/radicale/storage
[rights]
type = owner_only
[logging]
level = info
EOF
    radicale --config "$work/radicale/config" >"$work/server.log" 2>&1 &
    server_pid=$!
    wait_port "$port"
    url="http://127.0.0.1:$port/$user/bench/"
    [ "$(mkcalendar "$url")" = 201 ] || { echo "MKCALENDAR failed" >&2; exit 1; }
    seed_files "$work/radicale/storage/collection-root/$user/bench"
}

start_xandikos() {
    port=$(free_port)
    xandikos -d "$work/xandikos" --defaults -l 127.0.0.1 -p "$port" >"$work/server.log" 2>&1 &
    server_pid=$!
    wait_port "$port"
    url="http://127.0.0.1:$port/user/calendars/bench/"
    [ "$(mkcalendar "$url")" = 201 ] || { echo "MKCALENDAR failed" >&2; exit 1; }
    folder="$work/xandikos/user/calendars/bench"
    seed_files "$folder"
    git -C "$folder" add -A .
    git -C "$folder" -c user.name=bench -c user.email=bench@example.org commit -qm seed
}

# Runs a command with the time limit; prints its wall time in seconds.
timed() {
    start=$(date +%s.%N)
    if ! timeout "$limit" "$@" >"$work/out" 2>"$work/err"; then
        echo "(failed or over ${limit} s: $*)" >&2
        tail -5 "$work/err" >&2
    fi
    end=$(date +%s.%N)
    python3 -c "print('%.2f' % ($end - $start))"
}

for server in $servers; do
    echo "== $server, $count tasks =="
    "start_$server"
    warm "$url"

    if want kelo; then
        before=$(requests_logged "$server")
        bench_dir="$work/kelo"
        mkdir -p "$bench_dir"
        XDG_CONFIG_HOME="$bench_dir" HOME="$bench_dir" timeout "$limit" \
            "$bench" --collection "$url" "$user" "$password" >"$work/out" 2>"$work/err" ||
            echo "(bench_sync failed or over ${limit} s)" >&2
        after=$(requests_logged "$server")
        echo "Kelo ($bench):"
        grep -E "sync|changed" "$work/out" | sed 's/^/  /'
        echo "  requests the server logged for all of Kelo's runs above: $((after - before))"
    fi

    if want vdirsyncer; then
        cat >"$work/vdirsyncer.conf" <<EOF
[general]
status_path = "$work/vdir-status/"
[pair bench]
a = "bench_remote"
b = "bench_local"
collections = null
[storage bench_remote]
type = "caldav"
url = "$url"
username = "$user"
password = "$password"
[storage bench_local]
type = "filesystem"
path = "$work/vdir-local/"
fileext = ".ics"
EOF
        mkdir -p "$work/vdir-local"
        export VDIRSYNCER_CONFIG="$work/vdirsyncer.conf"
        before=$(requests_logged "$server")
        t_discover=$(timed vdirsyncer discover)
        mid=$(requests_logged "$server")
        t_sync=$(timed vdirsyncer sync)
        after=$(requests_logged "$server")
        t_again=$(timed vdirsyncer sync)
        again=$(requests_logged "$server")
        echo "vdirsyncer:"
        echo "  discover ${t_discover} s, $((mid - before)) requests; first sync ${t_sync} s," \
            "$((after - mid)) requests ($(ls "$work/vdir-local" | wc -l) items)"
        echo "  nothing changed ${t_again} s, $((again - after)) requests"
    fi

    # A server still busy with an abandoned request may not stop on TERM.
    kill "$server_pid"
    sleep 2
    kill -9 "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
    rm -rf "$work/radicale" "$work/xandikos" "$work/kelo" "$work/vdir-status" "$work/vdir-local"
done
