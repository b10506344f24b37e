// Test stand-in for the client's start: the real application object, the key
// from the instance_key setting. A first instance prints "FIRST <segment size>"
// and then "MSG <hex of the UTF-8 text>" for every message; it ends on the
// message "--quit". A second start hands over its argument and prints "SENT".
#include "core/SingleApplication.h"
#include "core/ZelConfig.h"

#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {
volatile std::sig_atomic_t g_terminate = 0;
void onTerminate(int) { g_terminate = 1; }
} // namespace

int main(int argc, char* argv[])
{
    const QString key = ZelConfig::value(QStringLiteral("instance_key"), QStringLiteral("obhm acayvw bzj 026581"));
    SingleApplication app(argc, argv, key);
    if (app.isRunning()) {
        app.sendMessage(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
        std::printf("SENT\n");
        std::fflush(stdout);
        return 0;
    }
    QObject::connect(&app, &SingleApplication::messageAvailable, &app, [&app](const QString& message) {
        std::printf("MSG %s\n", message.toUtf8().toHex().constData());
        std::fflush(stdout);
        if (message == QLatin1String("--quit"))
            app.quit();
    });
    // SIGTERM ends the event loop normally, so the segment is released.
    std::signal(SIGTERM, onTerminate);
    QTimer terminateCheck;
    QObject::connect(&terminateCheck, &QTimer::timeout, &app, [&app] {
        if (g_terminate)
            app.quit();
    });
    terminateCheck.start(50);
    std::printf("FIRST %d\n", app.segmentSize());
    std::fflush(stdout);
    return app.exec();
}
