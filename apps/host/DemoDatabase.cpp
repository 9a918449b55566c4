#include "DemoDatabase.h"

#include "StopSignals.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace zabros {

namespace {

QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("ZABROS_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(ZABROS_SOURCE_DIR) : fromEnvironment;
}

} // namespace

QString ensureDemoDatabase(QString &error)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create the data folder %1").arg(folder);
        return {};
    }
    const QString path = QDir(folder).filePath(QStringLiteral("demo.fdb"));
    if (QFileInfo::exists(path))
        return path;

    const QString script = QDir(sourceDir()).filePath(QStringLiteral("scripts/create-db.sh"));
    QProcess create;
    create.setProcessChannelMode(QProcess::MergedChannels);
    create.setChildProcessModifier([] { StopSignals::unblockStopSignals(); });
    create.start(script, {path, QStringLiteral("--demo")});
    if (!create.waitForStarted(-1) || !create.waitForFinished(-1) ||
        create.exitStatus() != QProcess::NormalExit || create.exitCode() != 0) {
        const QString output = QString::fromLocal8Bit(create.readAll()).trimmed();
        error = QStringLiteral("cannot create the demo database %1 with %2%3")
                    .arg(path, script, output.isEmpty() ? QString() : QStringLiteral(": ") + output);
        return {};
    }
    return path;
}

} // namespace zabros
