#!/usr/bin/env bash
# Screenshots of kelo under a virtual display, for looking at it.
#
#   scripts/screenshot.sh OUTDIR [THEME ...]
#
# It starts Xvfb with a window manager (openbox, so that the window has a real frame) and a
# tray (trayer). For each theme (default: "Turquoise Gray") it seeds a temporary home with
# a settings file and a database of tasks of every kind, more than the list shows at once
# (so that its scroll bar shows), starts kelo and saves OUTDIR/kelo-<theme>.png. For the
# first theme it also saves the list's context menu (-menu.png), the list filtered by a
# group tab (-tab.png), the editor opened with Ctrl+Shift+Q and filled in with a general
# due choice (-editor.png), a task opened for editing with a double click, on the exact
# pickers (-edit-exact.png), their calendar (-calendar.png), and a minute after the start
# the reminder of a task falling due (-reminder.png). Nothing outside the temporary home
# and OUTDIR is touched.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
kelo="$root/build/default/bin/kelo"
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [THEME ...]" >&2; exit 2; }
out=$1
shift
themes=("$@")
[ ${#themes[@]} -gt 0 ] || themes=("Turquoise Gray")
[ -x "$kelo" ] || { echo "screenshot: build kelo first (scripts/setup.sh)" >&2; exit 1; }
for tool in Xvfb openbox xprop xwininfo trayer xdotool import sqlite3; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-shots-XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A free display: Xvfb reports the number it took.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 -u "$dfd" display_number || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"
# The window manager, with a home of its own; the tray comes after it, so that it is
# managed as a dock.
mkdir -p "$work/wm"
env HOME="$work/wm" XDG_CONFIG_HOME="$work/wm/config" XDG_CACHE_HOME="$work/wm/cache" \
    XDG_DATA_HOME="$work/wm/data" openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# It manages the screen once it has named its check window on the root window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { echo "screenshot: openbox did not start (see $work/openbox.log)" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 28 --transparent false \
    --tint 0x333333 --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

# Local date-times "yyyy-mm-dd hh:mm:ss" relative to now.
at() { date -d "$1" '+%Y-%m-%d %H:%M:%S'; }

seed_home() { # home theme
    local home=$1 theme_name=$2
    mkdir -p "$home/config/Kelo" "$home/state" "$home/runtime"
    chmod 700 "$home/runtime"
    cat >"$home/config/Kelo/config.ini" <<EOF
[main]
db_file=%APPDATA%\\Kelo\\tasks.db
night_hours_from=22
night_hours_to=7
theme=$theme_name
default_duedatetime=0
time_granularity=10
close_minimizes=1
EOF
    sqlite3 "$home/config/Kelo/tasks.db" <<EOF
CREATE TABLE IF NOT EXISTS tasks( taskid VARCHAR(16), summary VARCHAR(1024) DEFAULT NULL, note TEXT DEFAULT NULL, createddt DATETIME DEFAULT NULL, duedt DATETIME DEFAULT NULL, finisheddt DATETIME DEFAULT NULL, PRIMARY KEY(taskid ASC));
CREATE TABLE IF NOT EXISTS tags( tagid VARCHAR(16), title VARCHAR(1024) DEFAULT NULL, color INT(11) DEFAULT NULL, image INT(2) DEFAULT NULL, createddt DATETIME DEFAULT NULL, PRIMARY KEY(tagid ASC));
CREATE TABLE IF NOT EXISTS tags_tasks( tagid VARCHAR(16) DEFAULT NULL, taskid VARCHAR(16) DEFAULT NULL, createddt DATETIME DEFAULT NULL, PRIMARY KEY(tagid, taskid ASC));
INSERT INTO tags VALUES('WorkWorkWorkWork','Work',$((0xFF0000)),NULL,datetime('now'));
INSERT INTO tags VALUES('HomeHomeHomeHome','Home',$((0x00A000)),NULL,datetime('now'));
INSERT INTO tags VALUES('UrgentUrgentUrge','Urgent',$((0x0000FF)),NULL,datetime('now'));
INSERT INTO tags VALUES('PersonalPersonal','Personal',$((0x800080)),NULL,datetime('now'));
INSERT INTO tags VALUES('ErrandsErrandsEr','Errands',$((0x0080FF)),NULL,datetime('now'));
INSERT INTO tasks VALUES('TaskAAAAAAAAAAAA','Call the plumber about the kitchen tap','Ask for a quote first.',datetime('now','-3 hours'),NULL,NULL);
INSERT INTO tasks VALUES('TaskBBBBBBBBBBBB','Read chapter 4 of the design book',NULL,datetime('now','-2 hours'),NULL,NULL);
INSERT INTO tasks VALUES('TaskCCCCCCCCCCCC','Submit the quarterly expense report','Receipts are in the blue folder.',datetime('now','-1 days'),'$(at '-3 hours')',NULL);
INSERT INTO tasks VALUES('TaskDDDDDDDDDDDD','Reply to Anna''s email',NULL,datetime('now','-1 days'),'$(at '-25 minutes')',NULL);
INSERT INTO tasks VALUES('TaskEEEEEEEEEEEE','Buy a birthday present for Tom','Books or a board game.',datetime('now'),'$(at '+2 hours')',NULL);
INSERT INTO tasks VALUES('TaskFFFFFFFFFFFF','Team stand-up meeting',NULL,datetime('now'),'$(at '+4 hours')',NULL);
INSERT INTO tasks VALUES('TaskGGGGGGGGGGGG','Renew the car insurance',NULL,datetime('now'),'$(date -d tomorrow '+%Y-%m-%d') 09:00:00',NULL);
INSERT INTO tasks VALUES('TaskHHHHHHHHHHHH','Book a dentist appointment',NULL,datetime('now'),'$(at '+2 days')',NULL);
INSERT INTO tasks VALUES('TaskIIIIIIIIIIII','Water the plants',NULL,datetime('now'),'$(at '+6 hours')',NULL);
INSERT INTO tasks VALUES('TaskJJJJJJJJJJJJ','Back up the laptop',NULL,datetime('now'),'$(date -d '+3 days' '+%Y-%m-%d') 00:00:00',NULL);
INSERT INTO tasks VALUES('TaskKKKKKKKKKKKK','Pay the electricity bill',NULL,datetime('now','-2 days'),'$(at '-1 hours')','$(at '-30 minutes')');
INSERT INTO tasks VALUES('TaskLLLLLLLLLLLL','Send the slides to the team',NULL,datetime('now','-2 days'),'$(at '+1 hours')','$(at '-10 minutes')');
INSERT INTO tasks VALUES('TaskMMMMMMMMMMMM','Call back the bank','Account number is on the last statement.'||char(13)||char(10)||'Ask about the card fee.',datetime('now'),'$(at '+75 seconds')',NULL);
INSERT INTO tasks VALUES('TaskNNNNNNNNNNNN','Plan the weekend trip',NULL,datetime('now'),'$(at '+4 days')',NULL);
INSERT INTO tasks VALUES('TaskOOOOOOOOOOOO','Clean the garage',NULL,datetime('now'),'$(at '+5 days')',NULL);
INSERT INTO tasks VALUES('TaskPPPPPPPPPPPP','Return the library books',NULL,datetime('now'),'$(at '+6 days')',NULL);
INSERT INTO tasks VALUES('TaskQQQQQQQQQQQQ','Order new printer ink',NULL,datetime('now'),'$(at '+7 days')',NULL);
INSERT INTO tags_tasks(tagid,taskid) VALUES('HomeHomeHomeHome','TaskAAAAAAAAAAAA');
INSERT INTO tags_tasks(tagid,taskid) VALUES('WorkWorkWorkWork','TaskCCCCCCCCCCCC');
INSERT INTO tags_tasks(tagid,taskid) VALUES('UrgentUrgentUrge','TaskCCCCCCCCCCCC');
INSERT INTO tags_tasks(tagid,taskid) VALUES('WorkWorkWorkWork','TaskDDDDDDDDDDDD');
INSERT INTO tags_tasks(tagid,taskid) VALUES('PersonalPersonal','TaskEEEEEEEEEEEE');
INSERT INTO tags_tasks(tagid,taskid) VALUES('ErrandsErrandsEr','TaskEEEEEEEEEEEE');
INSERT INTO tags_tasks(tagid,taskid) VALUES('HomeHomeHomeHome','TaskEEEEEEEEEEEE');
INSERT INTO tags_tasks(tagid,taskid) VALUES('WorkWorkWorkWork','TaskFFFFFFFFFFFF');
INSERT INTO tags_tasks(tagid,taskid) VALUES('ErrandsErrandsEr','TaskGGGGGGGGGGGG');
INSERT INTO tags_tasks(tagid,taskid) VALUES('UrgentUrgentUrge','TaskGGGGGGGGGGGG');
INSERT INTO tags_tasks(tagid,taskid) VALUES('PersonalPersonal','TaskHHHHHHHHHHHH');
INSERT INTO tags_tasks(tagid,taskid) VALUES('HomeHomeHomeHome','TaskIIIIIIIIIIII');
INSERT INTO tags_tasks(tagid,taskid) VALUES('GoneGoneGoneGone','TaskIIIIIIIIIIII');
INSERT INTO tags_tasks(tagid,taskid) VALUES('HomeHomeHomeHome','TaskKKKKKKKKKKKK');
INSERT INTO tags_tasks(tagid,taskid) VALUES('WorkWorkWorkWork','TaskLLLLLLLLLLLL');
INSERT INTO tags_tasks(tagid,taskid) VALUES('UrgentUrgentUrge','TaskLLLLLLLLLLLL');
EOF
}

# X, Y, WIDTH, HEIGHT of a window's client area on the screen. (xdotool's own answer counts
# the window manager's frame in, differently from one manager to the next.)
client_geometry() { # window
    xwininfo -id "$1" | awk '
        /Absolute upper-left X:/ { print "X=" $NF }
        /Absolute upper-left Y:/ { print "Y=" $NF }
        /^ *Width:/ { print "WIDTH=" $NF }
        /^ *Height:/ { print "HEIGHT=" $NF }'
}

shoot() { # file
    sleep 1
    import -window root "$1"
    echo "screenshot: $1"
}

first=1
for theme_name in "${themes[@]}"; do
    slug=$(echo "$theme_name" | tr 'A-Z ' 'a-z-')
    home="$work/home-$slug"
    seed_home "$home" "$theme_name"
    env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
        XDG_RUNTIME_DIR="$home/runtime" "$kelo" >"$work/kelo-$slug.log" 2>&1 &
    kelo_pid=$!
    started=$(date +%s)
    pids+=("$kelo_pid")
    window=$(xdotool search --sync --onlyvisible --pid "$kelo_pid" --name '^Kelo$' | head -n 1)
    shoot "$out/kelo-$slug.png"
    if [ $first -eq 1 ]; then
        eval "$(client_geometry "$window")"
        # A right click on the third row: the row is selected and the menu opens.
        xdotool mousemove $((X + 200)) $((Y + 24 + 26 * 2 + 13)) click 3
        shoot "$out/kelo-$slug-menu.png"
        xdotool key Escape
        # The group tab "Home": tasks without that tag are hidden.
        xdotool mousemove $((X + 154)) $((Y + 476)) click 1
        shoot "$out/kelo-$slug-tab.png"
        xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
        # A new task: summary, a note of two lines, the first tag ticked, due in an hour.
        xdotool key ctrl+shift+q
        sleep 0.5
        xdotool type --delay 20 'Pick up the parcel'
        xdotool key Tab
        xdotool type --delay 20 'Post office on Main Street'
        xdotool key Return
        xdotool type --delay 20 'Bring the ID card'
        xdotool key Tab space Tab Right
        shoot "$out/kelo-$slug-editor.png"
        eval "$(client_geometry "$window")"
        # Save, the third button.
        xdotool mousemove $((X + 1 + 72 * 2 + 35)) $((Y + HEIGHT - 30)) click 1
        sleep 0.5
        # Back to every task, then a double click on the third row edits it.
        xdotool mousemove $((X + 20)) $((Y + 476)) click 1
        sleep 0.5
        xdotool mousemove $((X + 200)) $((Y + 24 + 26 * 2 + 13)) click --repeat 2 --delay 80 1
        shoot "$out/kelo-$slug-edit-exact.png"
        # The date picker's calendar: its arrow, at the left end of the row above the buttons.
        xdotool mousemove $((X + 6 + 106)) $((Y + HEIGHT - 81)) click 1
        shoot "$out/kelo-$slug-calendar.png"
        xdotool key Escape
        sleep 0.3
        # Cancel, the fourth button.
        xdotool mousemove $((X + 1 + 72 * 3 + 35)) $((Y + HEIGHT - 30)) click 1
        # The reminder timer's first tick comes a minute after the start.
        while [ $(($(date +%s) - started)) -lt 63 ]; do sleep 1; done
        shoot "$out/kelo-$slug-reminder.png"
    fi
    kill -TERM "$kelo_pid"
    wait "$kelo_pid" || true
    first=0
done
