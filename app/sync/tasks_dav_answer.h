#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

// What a CalDAV server answers, as plain data: the CalDAV client fills it in, and the sync
// reads it through its remote side.

// The answer to one request. Status is the HTTP status, 0 when there is none (a network
// failure, a refused address, a time-out, an answer too large); Error then says why.
struct TtasksDavMultistatus;
struct TtasksDavReply {
    int Status = 0;
    QByteArray Body; // empty for a multistatus answer: it is parsed as it streams in
    QByteArray ETag;
    QString Error;
    // The answer listed more resources than the client's limit allows (Error says so).
    bool TooManyResources = false;
    // The parsed multistatus of a 207 answer to PROPFIND or REPORT.
    std::shared_ptr<const TtasksDavMultistatus> Multistatus;
    bool Ok() const { return Error.isEmpty() && Status >= 200 && Status < 300; }
};

// One resource of a multistatus answer. Href is the path, percent-encoded, as the server
// names it; Status the status of the response or of its found properties (200).
struct TtasksDavResource {
    QString Href;
    int Status = 0;
    QByteArray ETag;
    QByteArray CalendarData;
    QByteArray CTag;
    QString SyncToken;
    bool IsCollection = false;
    // What tells a task list: resourcetype holds calendar, and the component set (when
    // the server names one) holds VTODO.
    bool IsCalendar = false;
    bool HasComponentSet = false;
    QStringList Components;
    QString DisplayName;
    // Where the account's calendars are found.
    QString Principal;
    QStringList CalendarHomes;

    bool HoldsTasks() const {
        return IsCalendar && (!HasComponentSet || Components.contains(QLatin1String("VTODO")));
    }
};

// Moved in memory as plain bytes: a list of many grows without copying each.
Q_DECLARE_TYPEINFO(TtasksDavResource, Q_RELOCATABLE_TYPE);

struct TtasksDavMultistatus {
    QList<TtasksDavResource> Resources;
    QString SyncToken; // of a sync-collection report
};

// A calendar collection of the account that holds tasks.
struct TtasksDavTaskList {
    QUrl Url;
    QString Name;
};
