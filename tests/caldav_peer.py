#!/usr/bin/python3
"""Another device on a CalDAV collection, for the history tests: changes the tasks it finds by
their summary and prints one line for each change made.

caldav_peer.py URL USER PASSWORD ACTION...
Without an action it prints the summaries of the collection's tasks, one per line, sorted.
  delete=SUMMARY        deletes the task
  edit=SUMMARY=NEW      gives it another summary
  tick=SUMMARY          marks it completed
  tag=SUMMARY=CATEGORY  adds a category
  rule=SUMMARY=RRULE    makes it repeat
"""
import datetime
import sys

import caldav
import icalendar

url, user, password = sys.argv[1:4]
client = caldav.DAVClient(url=url, username=user, password=password)
calendar = client.calendar(url=url)


def find(summary):
    for todo in calendar.todos(include_completed=True):
        ical = icalendar.Calendar.from_ical(todo.data)
        for component in ical.walk("VTODO"):
            if str(component.get("SUMMARY")) == summary:
                return todo, ical, component
    sys.exit("no task %r on the server" % summary)


def save(todo, ical, component):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    for key in ("DTSTAMP", "LAST-MODIFIED"):
        if key in component:
            del component[key]
    component.add("DTSTAMP", now)
    component.add("LAST-MODIFIED", now)
    todo.data = ical.to_ical().decode("utf-8")
    todo.save()


if len(sys.argv) == 4:
    summaries = []
    for todo in calendar.todos(include_completed=True):
        for component in icalendar.Calendar.from_ical(todo.data).walk("VTODO"):
            summaries.append(str(component.get("SUMMARY")))
    print("\n".join(sorted(summaries)))

for action in sys.argv[4:]:
    verb, _, rest = action.partition("=")
    summary, _, value = rest.partition("=")
    todo, ical, component = find(summary)
    if verb == "delete":
        todo.delete()
    elif verb == "edit":
        del component["SUMMARY"]
        component.add("SUMMARY", value)
        save(todo, ical, component)
    elif verb == "tick":
        for key in ("STATUS", "COMPLETED"):
            if key in component:
                del component[key]
        component.add("STATUS", "COMPLETED")
        component.add("COMPLETED", datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0))
        save(todo, ical, component)
    elif verb == "tag":
        categories = []
        existing = component.get("CATEGORIES")
        for entry in (existing if isinstance(existing, list) else [existing] if existing is not None else []):
            categories.extend(str(c) for c in entry.cats)
        if "CATEGORIES" in component:
            del component["CATEGORIES"]
        component.add("CATEGORIES", categories + [value])
        save(todo, ical, component)
    elif verb == "rule":
        component.add("RRULE", icalendar.vRecur.from_ical(value))
        save(todo, ical, component)
    else:
        sys.exit("unknown action %r" % action)
    print(verb, summary)
