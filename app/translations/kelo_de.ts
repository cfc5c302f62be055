<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE">
<context>
    <name>TfrmHistory</name>
    <message>
        <source>Added</source>
        <translation>Hinzugefügt</translation>
    </message>
    <message>
        <source>Edited</source>
        <translation>Geändert</translation>
    </message>
    <message>
        <source>Ticked</source>
        <translation>Abgehakt</translation>
    </message>
    <message>
        <source>Tags changed</source>
        <translation>Schlagwörter geändert</translation>
    </message>
    <message>
        <source>Repeat changed</source>
        <translation>Wiederholung geändert</translation>
    </message>
    <message>
        <source>Deleted</source>
        <translation>Gelöscht</translation>
    </message>
    <message>
        <source>Restored</source>
        <translation>Wiederhergestellt</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>Shell</source>
        <translation>Kommandozeile</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Abgleich</translation>
    </message>
    <message>
        <source>Sync with %1</source>
        <translation>Abgleich mit %1</translation>
    </message>
    <message>
        <source>  (no task)
</source>
        <translation>  (keine Aufgabe)
</translation>
    </message>
    <message>
        <source>  (cannot be read)
</source>
        <translation>  (nicht lesbar)
</translation>
    </message>
    <message>
        <source>Summary:</source>
        <translation>Betreff:</translation>
    </message>
    <message>
        <source>Note:</source>
        <translation>Notiz:</translation>
    </message>
    <message>
        <source>Due:</source>
        <translation>Fällig:</translation>
    </message>
    <message>
        <source>Finished:</source>
        <translation>Erledigt:</translation>
    </message>
    <message>
        <source>Tags:</source>
        <translation>Schlagwörter:</translation>
    </message>
    <message>
        <source>Repeats:</source>
        <translation>Wiederholt sich:</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>&amp;Search:</source>
        <translation>&amp;Suchen:</translation>
    </message>
    <message>
        <source>&amp;Deleted tasks only</source>
        <translation>Nur &amp;gelöschte Aufgaben</translation>
    </message>
    <message>
        <source>Changes</source>
        <translation>Änderungen</translation>
    </message>
    <message>
        <source>When</source>
        <translation>Wann</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Änderung</translation>
    </message>
    <message>
        <source>Task</source>
        <translation>Aufgabe</translation>
    </message>
    <message>
        <source>By</source>
        <translation>Durch</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Einzelheiten</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>Puts the task back as it was before the chosen change</source>
        <translation>Stellt die Aufgabe wieder her, wie sie vor der gewählten Änderung war</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>The newest %1 of %2 changes; type words of a task to find older ones.</source>
        <translation>Die neuesten %1 von %2 Änderungen; Wörter einer Aufgabe eingeben, um ältere zu finden.</translation>
    </message>
    <message>
        <source>No changes are kept yet.</source>
        <translation>Noch keine Änderungen gespeichert.</translation>
    </message>
    <message>
        <source>This change is no longer kept.</source>
        <translation>Diese Änderung ist nicht mehr gespeichert.</translation>
    </message>
    <message>
        <source>Entry %1: %2, %3, by %4</source>
        <translation>Eintrag %1: %2, %3, durch %4</translation>
    </message>
    <message>
        <source>Before (what Restore puts back):</source>
        <translation>Vorher (was Wiederherstellen zurückbringt):</translation>
    </message>
    <message>
        <source>After:</source>
        <translation>Nachher:</translation>
    </message>
</context>
<context>
    <name>TfrmSettings</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Sync</source>
        <translation>Abgleich</translation>
    </message>
    <message>
        <source>Application Updates</source>
        <translation>Programm-Updates</translation>
    </message>
    <message>
        <source>Close Minimizes The Application</source>
        <translation>Schließen minimiert das Programm</translation>
    </message>
    <message>
        <source>Start Kelo when I log in</source>
        <translation>Kelo bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Due Date Settings</source>
        <translation>Fälligkeit</translation>
    </message>
    <message>
        <source>Night Hours From:</source>
        <translation>Nachtruhe von:</translation>
    </message>
    <message>
        <source>Night Hours To:</source>
        <translation>Nachtruhe bis:</translation>
    </message>
    <message>
        <source>Time Granularity:</source>
        <translation>Zeitraster:</translation>
    </message>
    <message>
        <source>Default Due DateTime:</source>
        <translation>Standard-Fälligkeit:</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Design</translation>
    </message>
    <message>
        <source>Application Theme:</source>
        <translation>Design:</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Config File:</source>
        <translation>Konfigurationsdatei:</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Schlagwörter</translation>
    </message>
    <message>
        <source>Cance&amp;l</source>
        <translation>Abbrec&amp;hen</translation>
    </message>
    <message>
        <source>Edit Tag</source>
        <translation>Schlagwort bearbeiten</translation>
    </message>
    <message>
        <source>Title:</source>
        <translation>Titel:</translation>
    </message>
    <message>
        <source>Color:</source>
        <translation>Farbe:</translation>
    </message>
    <message>
        <source>Creating Tag</source>
        <translation>Neues Schlagwort</translation>
    </message>
    <message>
        <source>Editing Tag</source>
        <translation>Schlagwort bearbeiten</translation>
    </message>
    <message>
        <source>The update check is not available.</source>
        <translation>Die Suche nach Updates ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>CalDAV Sync</source>
        <translation>CalDAV-Abgleich</translation>
    </message>
    <message>
        <source>Collection URL:</source>
        <translation>Sammlungs-URL:</translation>
    </message>
    <message>
        <source>User Name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <source>Interval (minutes):</source>
        <translation>Intervall (Minuten):</translation>
    </message>
    <message>
        <source>Allow unencrypted connections</source>
        <translation>Unverschlüsselte Verbindungen erlauben</translation>
    </message>
    <message>
        <source>Task Lists:</source>
        <translation>Aufgabenlisten:</translation>
    </message>
    <message>
        <source>Type the server's address into Collection URL first.</source>
        <translation>Geben Sie zuerst die Adresse des Servers unter Sammlungs-URL ein.</translation>
    </message>
    <message>
        <source>Looking for task lists…</source>
        <translation>Suche nach Aufgabenlisten…</translation>
    </message>
    <message>
        <source>No task lists found.</source>
        <translation>Keine Aufgabenlisten gefunden.</translation>
    </message>
    <message>
        <source>No task lists found: %1</source>
        <translation>Keine Aufgabenlisten gefunden: %1</translation>
    </message>
    <message>
        <source>Sync is off: no collection URL.</source>
        <translation>Abgleich ist aus: keine Sammlungs-URL.</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Ungeplant</translation>
    </message>
    <message>
        <source>1 Hour</source>
        <translation>1 Stunde</translation>
    </message>
    <message>
        <source>4 Hours</source>
        <translation>4 Stunden</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Morgen</translation>
    </message>
    <message>
        <source>Exact</source>
        <translation>Genau</translation>
    </message>
    <message>
        <source>C&amp;heck Now!</source>
        <translation>&amp;Jetzt prüfen!</translation>
    </message>
    <message>
        <source>UI Behaviour</source>
        <translation>Bedienung</translation>
    </message>
    <message>
        <source>DB File:</source>
        <translation>Datenbank:</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Neu</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Speichern</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Find Task Lists</source>
        <translation>Aufgabenlisten &amp;finden</translation>
    </message>
    <message>
        <source>S&amp;ync Now</source>
        <translation>&amp;Jetzt abgleichen</translation>
    </message>
    <message>
        <source>&amp;Accept the server's deletions</source>
        <translation>Löschungen des Servers &amp;übernehmen</translation>
    </message>
    <message>
        <source>The password is kept in the desktop's secret store. An empty URL turns sync off.</source>
        <translation>Das Passwort liegt im Schlüsselbund des Desktops. Ohne URL ist der Abgleich aus.</translation>
    </message>
    <message>
        <source>The collection URL must be an address starting with https:// (or http://), not "%1".</source>
        <translation>Die Sammlungs-URL muss eine Adresse sein, die mit https:// (oder http://) beginnt, nicht „%1“.</translation>
    </message>
    <message>
        <source>&amp;Undo the Last Sync</source>
        <translation>Letzten Abgleich &amp;rückgängig machen</translation>
    </message>
</context>
<context>
    <name>TfrmTaskList</name>
    <message>
        <source>Kelo: %1 open, %2 overdue</source>
        <translation>Kelo: %1 offen, %2 überfällig</translation>
    </message>
    <message>
        <source>Export Tasks</source>
        <translation>Aufgaben exportieren</translation>
    </message>
    <message>
        <source>Import Tasks</source>
        <translation>Aufgaben importieren</translation>
    </message>
    <message>
        <source>Task List</source>
        <translation>Aufgabenliste</translation>
    </message>
    <message>
        <source>New Task</source>
        <translation>Neue Aufgabe</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;Neu</translation>
    </message>
    <message>
        <source>Edit Task</source>
        <translation>Aufgabe bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>Ä&amp;ndern</translation>
    </message>
    <message>
        <source>Delete Task</source>
        <translation>Aufgabe löschen</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Speichern</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>Ab&amp;bruch</translation>
    </message>
    <message>
        <source>Se&amp;ttings</source>
        <translation>&amp;Optionen</translation>
    </message>
    <message>
        <source>New Tasks...</source>
        <translation>Neue Aufgaben...</translation>
    </message>
    <message>
        <source>Quickly create large number of tasks. Also good for importing tasks.</source>
        <translation>Viele Aufgaben auf einmal anlegen. Auch gut zum Importieren von Aufgaben.</translation>
    </message>
    <message>
        <source>Show List</source>
        <translation>Liste anzeigen</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Export tasks…</source>
        <translation>Aufgaben exportieren…</translation>
    </message>
    <message>
        <source>Import tasks…</source>
        <translation>Aufgaben importieren…</translation>
    </message>
    <message>
        <source>Immediately</source>
        <translation>Sofort</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Heute</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Morgen</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Ungeplant</translation>
    </message>
    <message>
        <source>Remind again in 10 minutes</source>
        <translation>In 10 Minuten erneut erinnern</translation>
    </message>
    <message>
        <source>Mark as Read</source>
        <translation>Als gelesen markieren</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Groups</source>
        <translation>Gruppen</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Snooze 10 min</source>
        <translation>10 Min. später</translation>
    </message>
    <message>
        <source>iCalendar files (*.ics)</source>
        <translation>iCalendar-Dateien (*.ics)</translation>
    </message>
    <message>
        <source>&amp;Multi</source>
        <translation>&amp;Mehrere</translation>
    </message>
    <message>
        <source>History...</source>
        <translation>Verlauf...</translation>
    </message>
</context>
<context>
    <name>TfrmTasksPool</name>
    <message>
        <source>New Tasks...</source>
        <translation>Neue Aufgaben...</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Schlagwörter</translation>
    </message>
    <message>
        <source>Here you can quickly setup large number of tasks (each line represents separate task):</source>
        <translation>Hier können Sie schnell viele Aufgaben anlegen (jede Zeile ist eine eigene Aufgabe):</translation>
    </message>
    <message>
        <source>&amp;Create the tasks!</source>
        <translation>Aufgaben &amp;anlegen!</translation>
    </message>
    <message>
        <source>C&amp;ancel</source>
        <translation>Abbre&amp;chen</translation>
    </message>
</context>
<context>
    <name>TtasksEditorPanel</name>
    <message>
        <source>Tags</source>
        <translation>Schlagwörter</translation>
    </message>
    <message>
        <source>Summary</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Notiz</translation>
    </message>
    <message>
        <source>Due Date Time</source>
        <translation>Fällig am</translation>
    </message>
    <message>
        <source>Due date</source>
        <translation>Fälligkeitsdatum</translation>
    </message>
    <message>
        <source>Due time</source>
        <translation>Fälligkeitszeit</translation>
    </message>
    <message>
        <source>Back to the general choices (Alt+G)</source>
        <translation>Zurück zur allgemeinen Auswahl (Alt+G)</translation>
    </message>
    <message>
        <source>Unplanned</source>
        <translation>Ungeplant</translation>
    </message>
    <message>
        <source>Hour</source>
        <translation>Stunde</translation>
    </message>
    <message>
        <source>Tomorrow</source>
        <translation>Morgen</translation>
    </message>
    <message>
        <source>Exact</source>
        <translation>Genau</translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Daily</source>
        <translation>Täglich</translation>
    </message>
    <message>
        <source>On weekdays</source>
        <translation>Werktags</translation>
    </message>
    <message>
        <source>Weekly</source>
        <translation>Wöchentlich</translation>
    </message>
    <message>
        <source>Monthly</source>
        <translation>Monatlich</translation>
    </message>
    <message>
        <source>Yearly</source>
        <translation>Jährlich</translation>
    </message>
    <message>
        <source>Every N days</source>
        <translation>Alle N Tage</translation>
    </message>
    <message>
        <source>Every N weeks</source>
        <translation>Alle N Wochen</translation>
    </message>
    <message>
        <source>Every N months</source>
        <translation>Alle N Monate</translation>
    </message>
    <message>
        <source>Repeat every</source>
        <translation>Wiederholen alle</translation>
    </message>
    <message>
        <source>Repeat end</source>
        <translation>Ende der Wiederholung</translation>
    </message>
    <message>
        <source>No end</source>
        <translation>Kein Ende</translation>
    </message>
    <message>
        <source>Ends after</source>
        <translation>Endet nach</translation>
    </message>
    <message>
        <source>Ends on</source>
        <translation>Endet am</translation>
    </message>
    <message>
        <source>Repeat times</source>
        <translation>Anzahl Wiederholungen</translation>
    </message>
    <message>
        <source>Repeat until</source>
        <translation>Wiederholen bis</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message>
        <source>Creating Task</source>
        <translation>Neue Aufgabe</translation>
    </message>
    <message>
        <source>Editing Task</source>
        <translation>Aufgabe bearbeiten</translation>
    </message>
    <message>
        <source>&amp;General Date</source>
        <translation>&amp;Allgemeines Datum</translation>
    </message>
    <message>
        <source>&amp;Repeat</source>
        <translation>&amp;Wiederholen</translation>
    </message>
</context>
<context>
    <name>TtasksUndo</name>
    <message>
        <source>Finish</source>
        <translation>Erledigen</translation>
    </message>
    <message>
        <source>Unfinish</source>
        <translation>Wieder öffnen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Move Due Date</source>
        <translation>Fälligkeit verschieben</translation>
    </message>
    <message>
        <source>New Tasks</source>
        <translation>Neue Aufgaben</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Deleted '%1'</source>
        <translation>„%1“ gelöscht</translation>
    </message>
    <message>
        <source>Delete Tag</source>
        <translation>Schlagwort löschen</translation>
    </message>
    <message>
        <source>Tag "%1" deleted from 1 task:</source>
        <translation>Schlagwort „%1“ aus 1 Aufgabe entfernt:</translation>
    </message>
    <message>
        <source>Tag "%1" deleted from %2 tasks:</source>
        <translation>Schlagwort „%1“ aus %2 Aufgaben entfernt:</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Wiederherstellen</translation>
    </message>
</context>
</TS>