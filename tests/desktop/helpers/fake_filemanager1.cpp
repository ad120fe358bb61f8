// A small org.freedesktop.FileManager1 service for tests, on the session bus of its
// environment. Every call is appended to the log file as one JSON line
// ({"method": ..., "uris": [...], "startupId": ...}); with --fail every call answers an error,
// as a file manager that cannot show the items does; with --silent no call is ever answered,
// as a hung one. Prints "ready" once it owns the name.
//
//   fake_filemanager1 --log FILE [--fail | --silent]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

class FileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FileManager(QString log, bool fail, bool silent) : log_(std::move(log)), fail_(fail), silent_(silent) {}

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) { Answer("ShowItems", uris, startupId); }
    void ShowFolders(const QStringList& uris, const QString& startupId) { Answer("ShowFolders", uris, startupId); }
    void ShowItemProperties(const QStringList& uris, const QString& startupId) {
        Answer("ShowItemProperties", uris, startupId);
    }

private:
    void Answer(const char* method, const QStringList& uris, const QString& startupId) {
        QJsonObject call{{"method", QString::fromLatin1(method)},
                         {"uris", QJsonArray::fromStringList(uris)},
                         {"startupId", startupId}};
        QFile f(log_);
        if (f.open(QIODevice::Append)) f.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
        if (silent_)
            setDelayedReply(true);  // and never sent
        else if (fail_)
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show the items"));
    }

    QString log_;
    bool fail_;
    bool silent_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--log"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: fake_filemanager1 --log FILE [--fail | --silent]\n");
        return 2;
    }
    FileManager manager(args[at + 1], args.contains(QStringLiteral("--fail")), args.contains(QStringLiteral("--silent")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
        std::fprintf(stderr, "fake_filemanager1: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_filemanager1.moc"
