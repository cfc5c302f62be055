// Following a repeat rule with libical's recurrence iterator: the next occurrence of a
// task's RRULE, counted in the task's zone.
#include "tasks_ical_engine.h"

#include <QRegularExpression>

namespace TasksLibical {

namespace {

// The most occurrences walked to find the next one: far more than a person's task passes
// (a rule every minute for a year), and a bound on a rule that never gets there.
constexpr int kMaxSteps = 1000000;

struct TIteratorFree {
    void operator()(icalrecur_iterator *aIterator) const { icalrecur_iterator_free(aIterator); }
};

icaltimetype FloatingOf(const QDateTime &aWall) {
    icaltimetype time = icaltime_null_time();
    time.year = aWall.date().year();
    time.month = aWall.date().month();
    time.day = aWall.date().day();
    time.hour = aWall.time().hour();
    time.minute = aWall.time().minute();
    time.second = aWall.time().second();
    return time;
}

QDateTime WallOf(const icaltimetype &aTime, const QTimeZone &aZone) {
    return QDateTime(QDate(aTime.year, aTime.month, aTime.day),
                     aTime.is_date ? QTime(0, 0)
                                   : QTime(aTime.hour, aTime.minute, qMin(aTime.second, 59)),
                     aZone);
}

} // namespace

bool NextOccurrence(const QString &aRule, const QString &aZone, const QDateTime &aDue,
                    const QDateTime &aAfter, QDateTime &aNext, QString &aNextRule) {
    PrepareLibical();
    icalerror_clear_errno();
    icalrecurrencetype recur = icalrecurrencetype_from_string(aRule.toUtf8().constData());
    if (recur.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR)
        throw TTooLarge{QStringLiteral("Cannot read the repeat rule \"%1\"").arg(aRule)};

    // The occurrences are wall times in the task's zone (a weekly task at 17:00 stays at
    // 17:00 across a change to summer time): libical walks them as floating times, and Qt
    // places each in the zone.
    QTimeZone zone = aZone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(aZone.toUtf8());
    if (!zone.isValid())
        zone = QTimeZone::systemTimeZone();
    const QDateTime due = aDue.toTimeZone(zone);
    if (!icaltime_is_null_time(recur.until) && icaltime_is_utc(recur.until)) {
        QDateTime until = WallOf(recur.until, QTimeZone::utc()).toTimeZone(zone);
        const bool isDate = recur.until.is_date;
        recur.until = FloatingOf(until);
        recur.until.is_date = isDate;
    } else if (!icaltime_is_null_time(recur.until)) {
        recur.until.zone = nullptr;
    }

    std::unique_ptr<icalrecur_iterator, TIteratorFree> iterator(
        icalrecur_iterator_new(recur, FloatingOf(due)));
    if (!iterator)
        throw TTooLarge{QStringLiteral("Cannot follow the repeat rule \"%1\"").arg(aRule)};
    const QDateTime after = qMax(aDue, aAfter);
    int passed = 0;
    for (int step = 0; step < kMaxSteps; ++step) {
        const icaltimetype occurrence = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(occurrence))
            return false;
        const QDateTime at = WallOf(occurrence, zone);
        if (at > after) {
            aNext = at.toLocalTime();
            aNextRule = aRule;
            // The due becomes the series' start: the occurrences passed leave its count.
            if (recur.count > 0) {
                static const QRegularExpression count(QStringLiteral("(^|;)COUNT=\\d+"),
                                                      QRegularExpression::CaseInsensitiveOption);
                aNextRule.replace(count, QStringLiteral("\\1COUNT=%1").arg(recur.count - passed));
            }
            return true;
        }
        ++passed;
    }
    throw TTooLarge{
        QStringLiteral("The repeat rule \"%1\" has no occurrence within reach").arg(aRule)};
}

QString RuleOf(icalcomponent *aTodo) {
    icalproperty *property = icalcomponent_get_first_property(aTodo, ICAL_RRULE_PROPERTY);
    if (!property)
        return {};
    icalrecurrencetype recur = icalproperty_get_rrule(property);
    if (recur.freq == ICAL_NO_RECURRENCE)
        return {};
    char *text = icalrecurrencetype_as_string_r(&recur);
    const QString rule = TextOf(text);
    icalmemory_free_buffer(text);
    return rule;
}

QString RuleZoneOf(icalcomponent *aTodo) {
    for (const icalproperty_kind kind : {ICAL_DUE_PROPERTY, ICAL_DTSTART_PROPERTY}) {
        icalproperty *property = icalcomponent_get_first_property(aTodo, kind);
        icalparameter *tzid =
            property ? icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) : nullptr;
        const QString name = tzid ? TextOf(icalparameter_get_tzid(tzid)) : QString();
        if (name.isEmpty())
            continue;
        // Some writers put a prefix before the zone's name ("/example.org/Europe/Berlin").
        QString candidate = name;
        while (!candidate.isEmpty()) {
            if (QTimeZone::isTimeZoneIdAvailable(candidate.toUtf8()))
                return candidate;
            const qsizetype slash = candidate.indexOf(QLatin1Char('/'));
            if (slash < 0)
                break;
            candidate = candidate.mid(slash + 1);
        }
        return name;
    }
    return {};
}

} // namespace TasksLibical
