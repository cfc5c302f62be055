#!/usr/bin/python3
"""Reads an .ics file with Python's iCalendar library and prints each VTODO as uid,
summary, description (newlines as \\n), categories, due and completed (UTC)."""
import datetime
import sys

import icalendar

with open(sys.argv[1], "rb") as f:
    calendar = icalendar.Calendar.from_ical(f.read())
for todo in calendar.walk("VTODO"):
    def utc(name):
        value = todo.get(name)
        if value is None:
            return ""
        return value.dt.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    cats = todo.get("CATEGORIES")
    titles = []
    for entry in (cats if isinstance(cats, list) else [cats] if cats is not None else []):
        titles.extend(str(c) for c in entry.cats)
    print("\t".join([str(todo.get("UID")), str(todo.get("SUMMARY")),
                     str(todo.get("DESCRIPTION", "")).replace("\n", "\\n"),
                     ",".join(sorted(titles)), utc("DUE"), utc("COMPLETED")]))
