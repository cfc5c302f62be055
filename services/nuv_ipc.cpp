#include "nuv_ipc.h"

#include "nuv_errors.h"
#include "nuv_utils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------
// Messages

void TnuvIPCMessage::setValue(const QString &aName, ValueKind aKind, const QByteArray &aData) {
    // Overwriting in place keeps names unique, which the lookups and the wire format rely on. A
    // rewritten value keeps its position and may change its kind.
    for (Value &value : FValues) {
        if (value.name == aName) {
            value.kind = aKind;
            value.data = aData;
            return;
        }
    }
    FValues.append(Value{aName, aKind, aData});
}

void TnuvIPCMessage::WriteString(const QString &aName, const QString &aValue) {
    setValue(aName, ValueKind::String, aValue.toUtf8());
}

void TnuvIPCMessage::WriteStream(const QString &aName, const QByteArray &aValue) {
    setValue(aName, ValueKind::Stream, aValue);
}

QString TnuvIPCMessage::ReadString(const QString &aName) const {
    // The search ends at the first name match even if the kind differs, so a stream read as a
    // string gives an empty result. HasValue tells that apart from a missing name.
    for (const Value &value : FValues)
        if (value.name == aName)
            return value.kind == ValueKind::String ? Utf8ToText(value.data) : QString();
    return QString();
}

QByteArray TnuvIPCMessage::ReadStream(const QString &aName) const {
    for (const Value &value : FValues)
        if (value.name == aName)
            return value.kind == ValueKind::Stream ? value.data : QByteArray();
    return QByteArray();
}

bool TnuvIPCMessage::HasValue(const QString &aName) const {
    for (const Value &value : FValues)
        if (value.name == aName)
            return true;
    return false;
}

void TnuvIPCMessage::clear() {
    ID.clear();
    FValues.clear();
}

// ---------------------------------------------------------------------------------------
// Endpoints

bool IsValidServerName(const QString &aServer) {
    // Letters, digits, '_', '-' and '.' (not first), 1 to 64 of them: a plain file name
    // that cannot climb out of the folder.
    if (aServer.isEmpty() || aServer.size() > 64 || aServer.front() == QLatin1Char('.'))
        return false;
    // Explicit ASCII ranges rather than QChar::isLetter, which would also accept letters such as
    // 'é'.
    for (const QChar c : aServer) {
        const char16_t u = c.unicode();
        if (!((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
              u == u'_' || u == u'-' || u == u'.'))
            return false;
    }
    return true;
}

uint ChannelTargetUser() {
    // pkexec names the user who asked for the elevated start; that user's programs are
    // the ones an elevated updater serves.
    if (::getuid() == 0) {
        bool ok = false;
        // A missing or non-numeric variable leaves ok false, and root then counts as its own
        // target user.
        const uint uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
        if (ok)
            return uid;
    }
    return uint(::getuid());
}

QString ChannelEndpointPath(const QString &aServer, uint aUid) {
    if (!IsValidServerName(aServer))
        return QString();
    QString folder;
    // XDG_RUNTIME_DIR describes this process's own user, so it is used only when aUid is that
    // user. Root working for user 1000 gets /run/user/1000/kelo/<server> if /run/user/1000 exists,
    // otherwise kelo-1000 under the temporary folder. The path is only composed; no folder is
    // created.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString userRuntime = QStringLiteral("/run/user/%1").arg(aUid);
    if (aUid == uint(::getuid()) && !runtime.isEmpty() && QFileInfo(runtime).isAbsolute() &&
        QFileInfo(runtime).isDir())
        folder = runtime + QStringLiteral("/kelo");
    else if (QFileInfo(userRuntime).isDir())
        folder = userRuntime + QStringLiteral("/kelo");
    else
        folder = QDir::tempPath() + QStringLiteral("/kelo-%1").arg(aUid);
    return folder + QLatin1Char('/') + aServer;
}

// ---------------------------------------------------------------------------------------
// Frames

namespace {

const char kMagic[4] = {'N', 'U', 'V', 'C'};

void putU16(QByteArray &aOut, quint16 aValue) {
    char bytes[2];
    qToBigEndian(aValue, bytes);
    aOut.append(bytes, 2);
}

void putU32(QByteArray &aOut, quint32 aValue) {
    char bytes[4];
    qToBigEndian(aValue, bytes);
    aOut.append(bytes, 4);
}

void putText(QByteArray &aOut, const QString &aText) {
    QByteArray utf8 = aText.toUtf8();
    // Longer texts never come from this system; cut at a character boundary.
    while (utf8.size() > NuvIPC::kMaxTextSize) {
        // Example: 1025 bytes ending in 'é' (C3 A9). This chop removes A9, no continuation byte
        // follows, and the lead byte C3 goes last, leaving 1023 bytes of valid UTF-8. Half a
        // character would make the receiver reject the whole frame.
        utf8.chop(1);
        while (!utf8.isEmpty() && (quint8(utf8.back()) & 0xC0) == 0x80)
            utf8.chop(1);
        if (!utf8.isEmpty() && quint8(utf8.back()) >= 0xC0)
            utf8.chop(1);
    }
    // The limit of 1024 applied above keeps the size within 16 bits.
    putU16(aOut, quint16(utf8.size()));
    aOut.append(utf8);
}

// Reads the fields of a payload with every size checked against what is left.
class PayloadReader {
public:
    explicit PayloadReader(const QByteArray &aData)
        : FData(aData) {}

    // Comparing with the bytes left, instead of adding aCount to FPos, cannot overflow. The
    // negative check covers a 32-bit size that does not fit qsizetype on a 32-bit build. On
    // failure neither aOut nor the position changes.
    bool bytes(qsizetype aCount, QByteArray &aOut) {
        if (aCount < 0 || FData.size() - FPos < aCount)
            return false;
        aOut = FData.mid(FPos, aCount);
        FPos += aCount;
        return true;
    }
    bool u8(quint8 &aOut) {
        QByteArray b;
        if (!bytes(1, b))
            return false;
        aOut = quint8(b[0]);
        return true;
    }
    bool u16(quint16 &aOut) {
        QByteArray b;
        if (!bytes(2, b))
            return false;
        aOut = qFromBigEndian<quint16>(b.constData());
        return true;
    }
    bool u32(quint32 &aOut) {
        QByteArray b;
        if (!bytes(4, b))
            return false;
        aOut = qFromBigEndian<quint32>(b.constData());
        return true;
    }
    // A failure can come after the size was already consumed, so the reader must be abandoned once
    // any read returns false.
    bool text(QString &aOut) {
        quint16 size = 0;
        QByteArray utf8;
        if (!u16(size) || size > NuvIPC::kMaxTextSize || !bytes(size, utf8))
            return false;
        bool valid = false;
        aOut = Utf8ToText(utf8, &valid);
        return valid;
    }
    bool atEnd() const { return FPos == FData.size(); }

private:
    // A reference, not a copy: the payload must outlive the reader.
    const QByteArray &FData;
    qsizetype FPos = 0;
};

} // namespace

namespace NuvIPC {

Timing &timing() {
    // One instance for the whole process; a change made through the returned reference affects
    // every later reader of the time-outs.
    static Timing values;
    return values;
}

QByteArray encodeFrame(const TnuvIPCMessage &aMessage) {
    QByteArray payload;
    payload.append(kMagic, 4);
    payload.append(char(kFrameVersion));
    putText(payload, aMessage.ID);
    // Values beyond the first 64 are left out, so the count written always matches the values that
    // follow.
    const qsizetype count = qMin<qsizetype>(aMessage.values().size(), kMaxValues);
    putU16(payload, quint16(count));
    for (qsizetype i = 0; i < count; ++i) {
        const TnuvIPCMessage::Value &value = aMessage.values().at(i);
        putText(payload, value.name);
        payload.append(char(value.kind));
        putU32(payload, quint32(value.data.size()));
        payload.append(value.data);
    }
    // The payload is built first because its size goes in front. With ID "A" and no values it
    // takes 4 + 1 + 2 + 1 + 2 = 10 bytes, so the prefix holds 10 and the frame is 14 bytes long.
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    putU32(frame, quint32(payload.size()));
    frame.append(payload);
    return frame;
}

std::optional<TnuvIPCMessage> decodePayload(const QByteArray &aPayload, quint32 aLimit) {
    if (aPayload.isEmpty() || quint64(aPayload.size()) > aLimit)
        return std::nullopt;
    PayloadReader reader(aPayload);
    QByteArray magic;
    quint8 version = 0;
    TnuvIPCMessage message;
    quint16 count = 0;
    if (!reader.bytes(4, magic) || magic != QByteArray(kMagic, 4) || !reader.u8(version) ||
        version != kFrameVersion || !reader.text(message.ID) || !reader.u16(count) ||
        count > kMaxValues)
        return std::nullopt;
    for (int i = 0; i < count; ++i) {
        QString name;
        quint8 kind = 0;
        quint32 size = 0;
        QByteArray data;
        if (!reader.text(name) || name.isEmpty() || message.HasValue(name) || !reader.u8(kind) ||
            !reader.u32(size) || !reader.bytes(qsizetype(size), data))
            return std::nullopt;
        if (kind == quint8(TnuvIPCMessage::ValueKind::String)) {
            bool valid = false;
            const QString text = Utf8ToText(data, &valid);
            if (!valid)
                return std::nullopt;
            message.WriteString(name, text);
        } else if (kind == quint8(TnuvIPCMessage::ValueKind::Stream)) {
            message.WriteStream(name, data);
        } else {
            return std::nullopt;
        }
    }
    if (!reader.atEnd())
        return std::nullopt;
    return message;
}

qint64 steadyNowMs() {
    // The monotonic clock of the system: the same for every process, whatever the wall
    // clock does.
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

void stampDeadline(TnuvIPCMessage &aRequest, int aWaitMs) {
    aRequest.WriteString(kSentAt, QString::number(steadyNowMs()));
    aRequest.WriteString(kWaitMs, QString::number(qMax(0, aWaitMs)));
}

bool startDeadline(const TnuvIPCMessage &aRequest, std::optional<qint64> &aStartBy) {
    aStartBy.reset();
    const bool sent = aRequest.HasValue(kSentAt);
    const bool wait = aRequest.HasValue(kWaitMs);
    if (!sent && !wait)
        return true;
    bool sentOk = false;
    bool waitOk = false;
    const qint64 sentAt = aRequest.ReadString(kSentAt).toLongLong(&sentOk);
    const qint64 waitMs = aRequest.ReadString(kWaitMs).toLongLong(&waitOk);
    // A day is more than any sender waits; beyond it the sum could overflow.
    constexpr qint64 longest = 24ll * 3600 * 1000;
    if (!sentOk || !waitOk || waitMs < 0 || waitMs > longest || sentAt < -longest ||
        sentAt > std::numeric_limits<qint64>::max() - longest)
        return false;
    aStartBy = sentAt + waitMs / 2;
    return true;
}

bool PeerIsUserOrRoot(qintptr aSocket, uint aUid) {
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    // On Linux, SO_PEERCRED gives the credentials the kernel recorded when the connection was
    // made, not anything the peer sends.
    if (::getsockopt(int(aSocket), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
        size != sizeof(cred))
        return false;
    return uint(cred.uid) == aUid || cred.uid == 0;
}

} // namespace NuvIPC
