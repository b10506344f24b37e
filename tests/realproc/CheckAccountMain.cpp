// zel-check-account: prepares a folder in which the real client, started by
// "run.sh --check", signs in by itself against the dev service program. The
// service's state file gets the seed with fresh tokens for its sign-in user,
// and the client's store (in the folders below DIR) gets that account as a
// finished first sign-in leaves it, with every group space of that user
// chosen whole as a user's earlier choice is stored. Prints the client's
// folders as "key=value" lines (the ZELSYNC_<KEY> settings to start it with),
// then "cloud_folder=PATH" and one "group=NUMBER:PATH" per group space (its
// local folder).
//
//   zel-check-account --seed SEED --state FILE --dir DIR
#include "RealClient.h"

#include "DevService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    const QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("Seed: JSON file or tree literal."),
                                     QStringLiteral("SEED"));
    const QCommandLineOption stateOpt(QStringLiteral("state"), QStringLiteral("The dev service's state file to write."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption dirOpt(QStringLiteral("dir"), QStringLiteral("Folder for the client's folders."),
                                    QStringLiteral("DIR"));
    p.addOptions({seedOpt, stateOpt, dirOpt});
    p.process(app);
    QTextStream err(stderr);
    if (!p.isSet(seedOpt) || !p.isSet(stateOpt) || !p.isSet(dirOpt)) {
        err << "zel-check-account: --seed, --state and --dir are needed\n";
        return 2;
    }

    // The service of the state file, on any free port for the moment it runs here.
    DevServiceOptions options;
    options.stateFile = p.value(stateOpt);
    DevService service;
    if (!service.start(p.value(seedOpt), options)) {
        err << "zel-check-account: the dev service did not start: " << service.errorString() << '\n';
        return 1;
    }
    const QString dir = QDir(p.value(dirOpt)).absolutePath();
    RealClient client(service, dir);
    bool prepared = client.prepareAccount();
    const QList<DevSpace> groups = service.model().groupsOf(service.model().signInUser());
    for (const DevSpace& g : groups)
        prepared = prepared && client.storeGroupChoice(g.groupNumber, g.groupName);
    service.stop();
    if (!prepared) {
        err << "zel-check-account: " << client.error() << '\n';
        return 1;
    }
    if (!service.saveState()) {
        err << "zel-check-account: the state file was not written: " << service.errorString() << '\n';
        return 1;
    }
    QTextStream out(stdout);
    for (const auto& [key, value] : client.settings())
        out << key << '=' << value << '\n';
    out << "cloud_folder=" << client.cloudDir() << '\n';
    for (const DevSpace& g : groups)
        out << "group=" << g.groupNumber << ':' << client.groupDir(g.groupName) << '\n';
    return 0;
}
