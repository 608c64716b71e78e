#pragma once
// A child program started with exactly the environment it is given (nothing of ours leaks in),
// its two output streams handed over chunk by chunk, a forced kill and its exit code.

#include <chrono>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QCoroTask>

class QProcess;

namespace vorqa {

// The environment given to every program we start ourselves: a fixed system path and the C locale.
QProcessEnvironment minimalProcessEnvironment();

class ChildProcess {
public:
    enum class Stream { Output, Error };
    using ChunkHandler = std::function<void(Stream, const QByteArray&)>;

    ChildProcess();
    // Kills a child that still runs and waits for it: a running child is never left unowned.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (no shell, no quoting) with exactly `environment`; every chunk read from
    // either stream goes to `onChunk`. A program that cannot start raises FileSystemError with
    // Qt's text and the program's path. An empty working directory means our own.
    void start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment, const QString& workingDirectory,
               ChunkHandler onChunk);

    // SIGKILL; no polite stop.
    void kill();
    bool isRunning() const;
    qint64 processId() const { return pid_; }

    // True once the child has exited (its streams are then closed on our side), false when
    // `limit` passed first.
    QCoro::Task<bool> waitForExit(std::chrono::milliseconds limit);

    // After the exit: the code, or 128 + the signal for a child ended by a signal.
    int exitCode() const;

    // No more chunks are delivered.
    void stopReading();

private:
    void readAvailable();

    std::unique_ptr<QProcess> process_;
    QMetaObject::Connection outputConnection_;
    QMetaObject::Connection errorConnection_;
    ChunkHandler onChunk_;
    qint64 pid_ = 0;
};

} // namespace vorqa
