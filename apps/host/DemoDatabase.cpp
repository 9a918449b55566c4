/*
 * Finds the per-user demo database, has a script create it when it is missing, and tells whether
 * another process has it open. Creation runs the script in the calling thread and blocks until it
 * ends, so a caller gets either a usable path or an error text.
 */
#include "DemoDatabase.h"

#include "StopSignals.h"

#include "dataaccess/FbAttachment.h"
#include "dataaccess/FbError.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace zabros {

namespace {

// The environment variable wins over the path built in; set but empty, it counts as unset.
QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("ZABROS_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(ZABROS_SOURCE_DIR) : fromEnvironment;
}

} // namespace

QString demoDatabasePath()
{
    // Named here rather than after the running program, so that every
    // program of the project finds the same file.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    return QDir(data).filePath(QStringLiteral("zabros/demo.fdb"));
}

QString ensureDemoDatabase(QString &error)
{
    const QString path = demoDatabasePath();
    const QString folder = QFileInfo(path).path();
    if (path.isEmpty() || !QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create the data folder %1").arg(folder);
        return {};
    }
    if (QFileInfo::exists(path))
        return path;

    const QString script = QDir(sourceDir()).filePath(QStringLiteral("scripts/create-db.sh"));
    QProcess create;
    create.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the script starts. A blocked signal mask survives exec, so without
    // this the script could inherit stop signals it never receives.
    create.setChildProcessModifier([] { StopSignals::unblockStopSignals(); });
    create.start(script, {path, QStringLiteral("--demo")});
    // -1 waits without a time limit. The exit code means something only after a normal exit, hence
    // the order of the tests.
    if (!create.waitForStarted(-1) || !create.waitForFinished(-1) ||
        create.exitStatus() != QProcess::NormalExit || create.exitCode() != 0) {
        const QString output = QString::fromLocal8Bit(create.readAll()).trimmed();
        error = QStringLiteral("cannot create the demo database %1 with %2%3")
                    .arg(path, script, output.isEmpty() ? QString() : QStringLiteral(": ") + output);
        return {};
    }
    return path;
}

bool embeddedDatabaseOpenElsewhere(const QString &path, const QString &user, const QString &password)
{
    try {
        // A real attach is the test, and it is given up at once so that the caller's own attach
        // can follow. The answer holds only for that moment.
        FbAttachment probe =
            FbAttachment::attach(path.toStdString(), user.toStdString(), password.toStdString());
        probe.detach();
        return false;
    } catch (const FbError &e) {
        return e.hasGdsCode(isc_already_opened);
    }
}

} // namespace zabros
