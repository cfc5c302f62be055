/*
 * Holds the values that go into a statement and the rows that come out of it. Parameters sit in a
 * list searched by name, and fields turn whatever the engine stored into text, numbers or
 * date-times without failing on odd content. A query keeps its rows in memory with FRecNo as the
 * cursor, which runs from 0 up to the row count, the count itself meaning the end. Row access on a
 * query first passes CheckActive, so it needs an open row set. TtasksRow keeps no rows and reads
 * the engine's current row directly.
 */
#include "tasks_db.h"

#include "nuv_errors.h"

#include <QSqlQuery>
#include <sqlite3.h>

// The parameters, fields and rows of the database object's queries.

namespace {
const QString kClosedDataset = QStringLiteral("Cannot perform this operation on a closed dataset");
} // namespace

// ---------------------------------------------------------------------------------------
// Parameters

TtasksParam::TtasksParam(const QString &aName)
    : FName(aName) {}

void TtasksParam::SetAsString(const QString &aValue) {
    // A null QString would be bound as NULL; text is text, even when empty.
    FValue = aValue.isNull() ? QString(QLatin1String("")) : aValue;
}

void TtasksParam::SetAsInteger(qint64 aValue) {
    FValue = aValue;
}

void TtasksParam::SetAsDateTime(TDateTime aValue) {
    if (aValue == 0)
        FValue = QVariant();
    else
        FValue = DateTimeToDbText(aValue);
}

void TtasksParam::Clear() {
    FValue = QVariant();
}

bool TtasksParam::IsNull() const {
    return !FValue.isValid() || FValue.isNull();
}

void TtasksParams::Clear() {
    FItems.clear();
}

TtasksParam &TtasksParams::CreateParam(const QString &aName) {
    // Looking first keeps names unique: asking for "TaskId" after "taskid" gives the same
    // parameter, its value untouched.
    if (TtasksParam *existing = FindParam(aName))
        return *existing;
    // Each parameter has its own allocation, so references handed out earlier stay valid when the
    // vector grows; Clear ends them.
    FItems.push_back(std::make_unique<TtasksParam>(aName));
    return *FItems.back();
}

TtasksParam *TtasksParams::FindParam(const QString &aName) {
    for (const auto &item : FItems)
        if (item->Name().compare(aName, Qt::CaseInsensitive) == 0)
            return item.get();
    return nullptr;
}

const TtasksParam *TtasksParams::FindParam(const QString &aName) const {
    // The cast is harmless because the search changes nothing in the list.
    return const_cast<TtasksParams *>(this)->FindParam(aName);
}

TtasksParam &TtasksParams::ParamByName(const QString &aName) {
    return CreateParam(aName);
}

// ---------------------------------------------------------------------------------------
// Fields

TtasksField::TtasksField(const QString &aName, const QVariant &aValue)
    : FName(aName)
    , FValue(aValue) {}

bool TtasksField::IsNull() const {
    return !FValue.isValid() || FValue.isNull();
}

QString TtasksField::AsString() const {
    return IsNull() ? QString() : FValue.toString();
}

qint64 TtasksField::AsInteger() const {
    if (IsNull())
        return 0;
    bool ok = false;
    const qint64 value = FValue.toLongLong(&ok);
    if (ok)
        return value;
    // Text such as " 12" or "12.0" still reads as its number.
    const double number = FValue.toString().trimmed().toDouble(&ok);
    // The fraction is cut off, not rounded: the text "12.7" fails as an integer, reads as 12.7 and
    // gives 12. Text that is no number gives 0.
    return ok ? qint64(number) : 0;
}

TDateTime TtasksField::AsDateTime() const {
    return IsNull() ? 0 : DateTimeFromDbText(FValue.toString());
}

// ---------------------------------------------------------------------------------------
// Query

TtasksQuery::~TtasksQuery() = default;

// Drops the rows but leaves the parameters, the SQL text and the prepared statement, so the query
// can run again.
void TtasksQuery::Close() {
    FActive = false;
    FRows.clear();
    FFieldNames.clear();
    FFieldIndex.clear();
    FRecNo = 0;
}

void TtasksQuery::CheckActive() const {
    if (!FActive)
        throw EDatabaseError(kClosedDataset);
}

void TtasksQuery::First() {
    CheckActive();
    FRecNo = 0;
}

void TtasksQuery::Next() {
    CheckActive();
    // The cursor stops one past the last row: with 3 rows it stays at 3, however often Next is
    // called.
    if (FRecNo < int(FRows.size()))
        ++FRecNo;
}

bool TtasksQuery::Eof() const {
    CheckActive();
    return FRecNo >= int(FRows.size());
}

int TtasksQuery::RecordCount() const {
    CheckActive();
    return int(FRows.size());
}

TtasksField TtasksQuery::FieldByName(const QString &aName) const {
    CheckActive();
    // Callers name columns as the statements spell them (lower case): try that first.
    auto it = FFieldIndex.constFind(aName);
    if (it == FFieldIndex.constEnd())
        it = FFieldIndex.constFind(aName.toLower());
    // The name is checked before the row, so a misspelt column fails even when the result is
    // empty.
    if (it == FFieldIndex.constEnd())
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(aName));
    if (FRecNo >= int(FRows.size()))
        return TtasksField(FFieldNames.at(it.value()), QVariant());
    return TtasksField(FFieldNames.at(it.value()), FRows[size_t(FRecNo)].at(it.value()));
}

// ---------------------------------------------------------------------------------------
// Rows

bool TtasksRow::IsNull(int aColumn) const {
    return aColumn < 0 || sqlite3_column_type(FStatement, aColumn) == SQLITE_NULL;
}

QString TtasksRow::Text(int aColumn) const {
    if (IsNull(aColumn))
        return QString();
    // The file stores UTF-8; Qt's own decoder is the faster of the two.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(FStatement, aColumn));
    // The byte count must be asked for after the text: fetching the text may convert the value to
    // UTF-8, and the count is then that of the converted form.
    return QString::fromUtf8(text, sqlite3_column_bytes(FStatement, aColumn));
}
