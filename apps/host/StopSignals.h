#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace zabros {

/// SIGINT and SIGTERM as events of the user-interface thread.
///
/// The embedded Firebird engine installs handlers of its own for both
/// signals once a database is attached, and those handlers keep the program
/// running. So the signals are blocked in every thread (blockStopSignals(),
/// before the first thread starts, so that every later thread inherits the
/// mask) and taken from a signalfd instead, which no handler can intercept.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    /// Blocks SIGINT and SIGTERM in the calling thread; call it first in
    /// main, while that is the only thread.
    static void blockStopSignals();
    /// Undoes that in a child process before it runs another program (a
    /// blocked mask survives exec, and the program should stop as usual).
    /// Async-signal-safe.
    static void unblockStopSignals();

    /// Starts listening; `received` fires in the event loop of this thread.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    bool listening() const { return m_fd >= 0; }

signals:
    void received(int signalNumber);

private:
    void readPending();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace zabros
