// The floor for start-up figures: the least a Qt widget program does to show a window.
// It prints "painted" once its window has been painted, then ends (with KELO_BENCH_STAY
// set it stays until it is ended, for reading its memory).
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>

namespace {
class TProbe : public QObject {
public:
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override {
        if (aEvent->type() == QEvent::Paint && !FDone) {
            FDone = true;
            QTimer::singleShot(0, [] {
                std::printf("painted\n");
                std::fflush(stdout);
                if (!qEnvironmentVariableIsSet("KELO_BENCH_STAY"))
                    QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(aWatched, aEvent);
    }

private:
    bool FDone = false;
};
} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.resize(525, 551);
    TProbe probe;
    window.installEventFilter(&probe);
    window.show();
    return app.exec();
}
