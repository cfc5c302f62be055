// Finding the task lists of an account: from its principal to its calendar homes, and
// the calendars there that hold tasks.
#include "tasks_caldav.h"
#include "tasks_caldav_xml.h"

using TasksDavXml::kCalDav;
using TasksDavXml::kDav;
using TasksDavXml::XmlHeaders;

namespace {
// One search: the places still to ask for the account's calendar homes, then the homes.
struct TFind {
    // Worked from the front: a principal named by an answer is put first, so it is asked before
    // the well-known address and the root.
    QList<QUrl> Starts;
    // The PathKey of each place already asked, so that no place is asked twice.
    QSet<QString> Asked;
    QList<QUrl> Homes;
    QList<TtasksDavTaskList> Lists;
    QList<TtasksDavTaskList> StartLists; // the start itself, when it holds tasks
    QString FirstError;
    TtasksCalDav::TTaskListsCallback Done;
};

// Makes two spellings of one collection compare equal: Host/alice and host/alice/ both become
// host:-1/alice/, where -1 is Qt's port for a URL that names none. The path stays percent-encoded,
// so an encoded slash is not taken for a separator.
QString PathKey(const QUrl &aUrl) {
    QString path = aUrl.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return aUrl.host().toLower() + QLatin1Char(':') + QString::number(aUrl.port()) + path;
}

// Without a display name the last path segment serves: /alice/tasks/ gives "tasks", as empty parts
// are skipped. A bare root has no segment and gives the whole URL.
QString NameOf(const TtasksDavResource &aResource, const QUrl &aUrl) {
    if (!aResource.DisplayName.isEmpty())
        return aResource.DisplayName;
    const QStringList parts = aUrl.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? aUrl.toString() : parts.last();
}
} // namespace

void TtasksCalDav::FindTaskLists(const QUrl &aStart, TTaskListsCallback aCallback) {
    // Shared by the callbacks, because this method returns before the first answer arrives.
    auto find = std::make_shared<TFind>();
    find->Done = std::move(aCallback);
    QUrl root = aStart.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    find->Starts = {aStart, root.resolved(QUrl(QStringLiteral("/.well-known/caldav"))),
                    root.resolved(QUrl(QStringLiteral("/")))};
    const QByteArray account = TasksDavXml::PropfindBody({
        {kDav, QStringLiteral("resourcetype")},
        {kDav, QStringLiteral("displayname")},
        {kDav, QStringLiteral("current-user-principal")},
        {kCalDav, QStringLiteral("calendar-home-set")},
        {kCalDav, QStringLiteral("supported-calendar-component-set")},
    });
    const QByteArray listing = TasksDavXml::PropfindBody({
        {kDav, QStringLiteral("resourcetype")},
        {kDav, QStringLiteral("displayname")},
        {kCalDav, QStringLiteral("supported-calendar-component-set")},
    });
    const auto noteError = [find](const TtasksDavReply &aReply) {
        if (find->FirstError.isEmpty() && !aReply.Error.isEmpty())
            find->FirstError = aReply.Error;
    };

    // The homes one after the other, each listed one level deep. Each step holds itself
    // only through the request under way, so a search whose client goes away frees all.
    auto listHomes = std::make_shared<std::function<void()>>();
    *listHomes = [this, find, listing, noteError, weak = std::weak_ptr(listHomes)] {
        // The search ends here. Lists found in the homes win over the start itself, and an error
        // is passed on only with an empty result, so one failed place does not spoil a search that
        // found something.
        if (find->Homes.isEmpty()) {
            const QList<TtasksDavTaskList> lists =
                find->Lists.isEmpty() ? find->StartLists : find->Lists;
            find->Done(lists, lists.isEmpty() ? find->FirstError : QString());
            return;
        }
        const QUrl home = find->Homes.takeFirst();
        // The function keeps just a weak pointer to itself, as a strong one would be a cycle that
        // is never freed; the callback's strong pointer carries it to the next home.
        Send("PROPFIND", home, XmlHeaders("1"), listing,
             [find, home, noteError, next = weak.lock()](const TtasksDavReply &aReply) {
                 noteError(aReply);
                 TtasksDavMultistatus status;
                 QString error;
                 if (aReply.Ok() && ReadMultistatus(aReply, status, error)) {
                     for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
                         const QUrl url = home.resolved(QUrl::fromEncoded(resource.Href.toUtf8()));
                         // A listing one level deep also returns the home itself, which is not one
                         // of its members.
                         if (!resource.HoldsTasks() || PathKey(url) == PathKey(home))
                             continue;
                         // Two homes, or one home named twice, can list the same calendar; the
                         // first find is kept.
                         bool known = false;
                         for (const TtasksDavTaskList &list : std::as_const(find->Lists))
                             known = known || PathKey(list.Url) == PathKey(url);
                         if (!known)
                             find->Lists.append({url, NameOf(resource, url)});
                     }
                 }
                 (*next)();
             });
    };

    // Each place asked for its principal and calendar homes, until homes are known.
    auto askNext = std::make_shared<std::function<void()>>();
    *askNext = [this, find, account, noteError, listHomes, weak = std::weak_ptr(askNext)] {
        if (!find->Homes.isEmpty() || find->Starts.isEmpty())
            return (*listHomes)();
        const QUrl url = find->Starts.takeFirst();
        // When aStart is the server's root, the last entry of Starts has the same key and is
        // skipped here. The lock holds, since whoever runs this function owns a strong pointer to
        // it.
        if (find->Asked.contains(PathKey(url)))
            return (*weak.lock())();
        find->Asked.insert(PathKey(url));
        Send("PROPFIND", url, XmlHeaders("0"), account,
             [this, find, url, noteError, next = weak.lock()](const TtasksDavReply &aReply) {
                 noteError(aReply);
                 TtasksDavMultistatus status;
                 QString error;
                 if (aReply.Ok() && ReadMultistatus(aReply, status, error)) {
                     for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
                         for (const QString &href : resource.CalendarHomes) {
                             const QUrl home = url.resolved(QUrl::fromEncoded(href.toUtf8()));
                             if (CheckUrl(home).isEmpty())
                                 find->Homes.append(home);
                         }
                         if (!resource.Principal.isEmpty()) {
                             const QUrl principal =
                                 url.resolved(QUrl::fromEncoded(resource.Principal.toUtf8()));
                             // A start /alice/tasks/ may name /principals/alice/, which is then
                             // asked next and may name the home /calendars/alice/. A principal
                             // that names itself is not queued again.
                             if (!find->Asked.contains(PathKey(principal)))
                                 find->Starts.prepend(principal);
                         }
                         // Asked holds a single key just while the first answer is read, so this
                         // matches aStart and not a principal or the root.
                         if (resource.HoldsTasks() && find->StartLists.isEmpty() &&
                             find->Asked.size() == 1)
                             find->StartLists.append({url, NameOf(resource, url)});
                     }
                 }
                 (*next)();
             });
    };
    (*askNext)();
}

QString TtasksCalDav::TaskListsText(const QList<TtasksDavTaskList> &aLists) {
    QStringList parts;
    // Both values go into one arg call: with chained calls, a "%2" inside a list's name would be
    // replaced too.
    for (const TtasksDavTaskList &list : aLists)
        parts << QStringLiteral("%1 (%2)").arg(list.Name, list.Url.toString());
    return parts.join(QStringLiteral(", "));
}
