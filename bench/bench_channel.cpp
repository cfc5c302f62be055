// The command channel and the update service's messages: a whole request (connect, one
// request, one answer, disconnect) to a program listening in this process, the same from
// several threads at once, and the cost of building and reading the messages.
#include "nuv_ipc.h"
#include "nuv_services.h"
#include "nuv_soap.h"
#include "nuv_utils.h"

#include <QCoreApplication>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

const QString kServer = QStringLiteral("nuv_bench");

void BM_GetVersionRequest(benchmark::State &aState) {
    for (auto _ : aState) {
        const QString version = Services()->sendApplicationGetVersion(kServer);
        benchmark::DoNotOptimize(version);
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_GetVersionRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetVersionRequest)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(4);

void BM_FrameRoundTrip(benchmark::State &aState) {
    TnuvIPCMessage message;
    message.ID = RandomId();
    message.WriteString(QStringLiteral("Command"), QStringLiteral("nuv_command_getversion"));
    message.WriteStream(QStringLiteral("Params"), QByteArray("version=0.9.1.0\r\n"));
    for (auto _ : aState) {
        const QByteArray frame = NuvIPC::encodeFrame(message);
        auto decoded = NuvIPC::decodePayload(frame.mid(4));
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_FrameRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SoapEnvelope(benchmark::State &aState) {
    for (auto _ : aState) {
        const QByteArray body =
            TnuvSoapClient::envelope(QStringLiteral("nuv_application_getupdate"),
                                     {{QStringLiteral("aAppName"), QStringLiteral("nuv_kelo")},
                                      {QStringLiteral("aVersion"), QStringLiteral("0.9.1.0")}});
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_SoapEnvelope)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    CreateServices(kServer, QStringLiteral("1.0.0.0"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ReleaseServices();
    return 0;
}
