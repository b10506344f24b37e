// zel-devservice: the local stand-in for the cloud service.
//   zel-devservice --port 18630 [--ws-port N] --seed FILE|LITERAL [--auto-approve] [--verbose]
//                  [--state FILE] [--package DIR] [--tls --tls-cert FILE --tls-key FILE]

#include "DevPackageFolder.h"
#include "DevService.h"

#include "core/ZelConfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] is written by the handler, [1] is watched by the event loop. They are file-scope because a
// signal handler is given nothing but the signal number.
int g_sigFd[2] = {-1, -1};
// Runs in signal context, where write() is allowed but Qt calls are not. The byte's value does not
// matter, only that [1] becomes readable.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_sigFd[0], &c, 1);
}
}

// The order matters: options are checked before the service starts, the package is loaded after
// that because its entries need baseUrl(), and the signal handlers go in shortly before the event
// loop. Exit code 1 stands for wrong TLS options, a failed start, a failed package load or a
// failed last save.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zel-devservice"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Local stand-in for the Zel cloud service"));
    p.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("HTTP port (0: any)."), QStringLiteral("N"),
                               QString::number(ZelDevServicePort));
    QCommandLineOption wsOpt(QStringLiteral("ws-port"), QStringLiteral("Push channel port (0: any)."),
                             QStringLiteral("N"), QStringLiteral("0"));
    QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                               QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("Seed: JSON file or tree literal."),
                               QStringLiteral("SEED"));
    QCommandLineOption approveOpt(QStringLiteral("auto-approve"),
                                  QStringLiteral("Approve browser sign-ins without a browser."));
    QCommandLineOption delayOpt(QStringLiteral("approve-delay-ms"), QStringLiteral("Delay of the auto approval."),
                                QStringLiteral("MS"), QStringLiteral("300"));
    QCommandLineOption verboseOpt(QStringLiteral("verbose"), QStringLiteral("Log every request."));
    QCommandLineOption stateOpt(QStringLiteral("state"),
                                QStringLiteral("SQLite file that keeps users, tokens and files across runs."),
                                QStringLiteral("FILE"));
    QCommandLineOption packageOpt(QStringLiteral("package"),
                                  QStringLiteral("Serve the files of this folder as the client's program package."),
                                  QStringLiteral("DIR"));
    QCommandLineOption tlsOpt(QStringLiteral("tls"), QStringLiteral("Serve HTTPS and WSS (needs --tls-cert and --tls-key)."));
    QCommandLineOption tlsCertOpt(QStringLiteral("tls-cert"),
                                  QStringLiteral("PEM file of the server certificate (then its issuers)."),
                                  QStringLiteral("FILE"));
    QCommandLineOption tlsKeyOpt(QStringLiteral("tls-key"), QStringLiteral("PEM file of the server's private key."),
                                 QStringLiteral("FILE"));
    p.addOptions({portOpt, wsOpt, hostOpt, seedOpt, approveOpt, delayOpt, verboseOpt, stateOpt, packageOpt,
                  tlsOpt, tlsCertOpt, tlsKeyOpt});
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // that parsed.
    p.process(app);

    DevServiceOptions o;
    o.host = p.value(hostOpt);
    // toInt() gives 0 for text that is not a number, so --port abc means the same as --port 0.
    o.httpPort = p.value(portOpt).toInt();
    o.wsPort = p.value(wsOpt).toInt();
    o.autoApprove = p.isSet(approveOpt);
    o.autoApproveDelayMs = p.value(delayOpt).toInt();
    o.verbose = p.isSet(verboseOpt);
    o.stateFile = p.value(stateOpt);
    // Passes only with all three options or with none. For --tls alone the first test is true !=
    // false; for --tls-cert alone it is false != false, and the second test, true != false,
    // catches it.
    if (p.isSet(tlsOpt) != (p.isSet(tlsCertOpt) && p.isSet(tlsKeyOpt)) || p.isSet(tlsCertOpt) != p.isSet(tlsKeyOpt)) {
        QTextStream(stderr) << "zel-devservice: --tls goes with --tls-cert FILE and --tls-key FILE\n";
        return 1;
    }
    if (p.isSet(tlsOpt)) {
        o.tlsCertFile = p.value(tlsCertOpt);
        o.tlsKeyFile = p.value(tlsKeyOpt);
    }

    DevService svc;
    if (!svc.start(p.value(seedOpt), o)) {
        QTextStream(stderr) << "zel-devservice: " << svc.errorString() << '\n';
        return 1;
    }
    if (p.isSet(packageOpt)) {
        QString error;
        // Both variants of the client info get the same package. Each is read, changed and written
        // back, so that its other fields stay as they were.
        for (bool test : {false, true}) {
            DevClientInfo info = svc.model().clientInfo(test);
            if (!DevPackageFolder::load(p.value(packageOpt), svc.baseUrl(), &info.package, &error)) {
                QTextStream(stderr) << "zel-devservice: " << error << '\n';
                return 1;
            }
            svc.model().setClientInfo(info, test);
        }
    }
    QTextStream(stdout) << "zel-devservice: HTTP " << svc.baseUrl() << "  push " << svc.wsUrl()
                        << (o.autoApprove ? "  (auto-approve)" : "") << Qt::endl;

    // The handlers are set only once the pair exists, so they have a descriptor to write to. If
    // socketpair() fails, SIGINT and SIGTERM are left as they were, by default ending the process
    // without the last save below.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_sigFd) == 0) {
        auto* sn = new QSocketNotifier(g_sigFd[1], QSocketNotifier::Read, &app);
        // A signal that comes before exec() is not lost: its byte waits in the socket and ends the
        // loop once that runs.
        QObject::connect(sn, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    // Changes reach the state file within a second and once more at the end.
    QTimer saver;
    if (!o.stateFile.isEmpty()) {
        QObject::connect(&saver, &QTimer::timeout, &app, [&svc] {
            // A failed save is only reported here; the timer goes on and tries again a second
            // later.
            if (!svc.saveState())
                QTextStream(stderr) << "zel-devservice: state not saved: " << svc.errorString() << '\n';
        });
        saver.start(1000);
    }
    const int rc = app.exec();
    svc.stop();
    // A failed last save turns exit code 0 into 1, while a nonzero code from the loop is kept.
    if (!svc.saveState()) {
        QTextStream(stderr) << "zel-devservice: state not saved: " << svc.errorString() << '\n';
        return rc == 0 ? 1 : rc;
    }
    return rc;
}
