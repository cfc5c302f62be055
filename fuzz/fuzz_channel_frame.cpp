// The command channel's frame decoder, fed with payloads (the bytes after the length
// prefix). A payload it accepts must encode back to the same bytes and decode again to the
// same message.
#include "fuzz_check.h"
#include "nuv_ipc.h"

#include <QtEndian>

namespace {

bool sameMessage(const TnuvIPCMessage &a, const TnuvIPCMessage &b) {
    if (a.ID != b.ID || a.values().size() != b.values().size())
        return false;
    for (qsizetype i = 0; i < a.values().size(); ++i) {
        const TnuvIPCMessage::Value &x = a.values().at(i);
        const TnuvIPCMessage::Value &y = b.values().at(i);
        if (x.name != y.name || x.kind != y.kind || x.data != y.data)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
    const QByteArray payload(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const std::optional<TnuvIPCMessage> message = NuvIPC::decodePayload(payload);
    if (!message)
        return 0;
    const QByteArray frame = NuvIPC::encodeFrame(*message);
    FUZZ_CHECK(frame.size() >= 4);
    FUZZ_CHECK(qFromBigEndian<quint32>(frame.constData()) == quint32(frame.size() - 4));
    const QByteArray again = frame.mid(4);
    // Strings are kept as text, so the bytes of the payload must come back unchanged.
    FUZZ_CHECK(again == payload);
    const std::optional<TnuvIPCMessage> decoded = NuvIPC::decodePayload(again);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(sameMessage(*message, *decoded));
    return 0;
}
