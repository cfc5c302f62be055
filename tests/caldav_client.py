#!/usr/bin/python3
"""An independent CalDAV client for the sync tests: lists the tasks of a collection as
uid, summary, due (UTC), status and categories, one per line, then adds a task of its own
once. With --show UID it prints that task's iCalendar text instead."""
import sys

import caldav
import icalendar

url, user, password = sys.argv[1:4]
client = caldav.DAVClient(url=url, username=user, password=password)
calendar = client.calendar(url=url)

if len(sys.argv) > 5 and sys.argv[4] == "--show":
    print(calendar.object_by_uid(sys.argv[5]).data)
    sys.exit(0)

for todo in calendar.todos(include_completed=True):
    for component in icalendar.Calendar.from_ical(todo.data).walk("VTODO"):
        due = component.get("DUE")
        due_text = due.dt.astimezone(__import__("datetime").timezone.utc).strftime(
            "%Y-%m-%dT%H:%M:%SZ") if due is not None else ""
        categories = []
        cats = component.get("CATEGORIES")
        for entry in (cats if isinstance(cats, list) else [cats] if cats is not None else []):
            categories.extend(str(c) for c in entry.cats)
        print("\t".join([str(component.get("UID")), str(component.get("SUMMARY")), due_text,
                         str(component.get("STATUS", "")), ",".join(sorted(categories))]))

calendar.save_todo(ical="""BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//python test client//EN
BEGIN:VTODO
UID:python-task-1@example.org
DTSTAMP:20260801T090000Z
SUMMARY:From Python
DUE:20260802T080000Z
COMPLETED:20260801T090000Z
STATUS:COMPLETED
PRIORITY:2
CATEGORIES:py
RRULE:FREQ=WEEKLY
X-PYTHON-CLIENT:kept
BEGIN:VALARM
ACTION:DISPLAY
DESCRIPTION:ring
TRIGGER:-PT15M
END:VALARM
END:VTODO
END:VCALENDAR
""")
