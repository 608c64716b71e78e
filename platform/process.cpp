#include "platform/process.h"

#include <unistd.h>

#include <QProcess>
#include <QCoroSignal>

#include "platform/errors.h"

namespace vorqa {

QProcessEnvironment minimalProcessEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

ChildProcess::ChildProcess() : process_(std::make_unique<QProcess>()) {}

ChildProcess::~ChildProcess()
{
    stopReading();
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

void ChildProcess::start(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment, const QString& workingDirectory,
                         ChunkHandler onChunk)
{
    onChunk_ = std::move(onChunk);
    process_->setProgram(program);
    process_->setArguments(arguments);
    // An empty QProcessEnvironment would mean "inherit": the caller always gives variables.
    process_->setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty()) process_->setWorkingDirectory(workingDirectory);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setInputChannelMode(QProcess::ManagedInputChannel);
    // Qt hands our descriptors without close-on-exec to the child; marking them (not closing
    // them) keeps Qt's own exec-failure pipe working.
    process_->setChildProcessModifier([] { ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); });

    outputConnection_ = QObject::connect(process_.get(), &QProcess::readyReadStandardOutput,
                                         [this] { readAvailable(); });
    errorConnection_ = QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                                        [this] { readAvailable(); });

    process_->start();
    if (!process_->waitForStarted(-1)) {
        const std::string text = process_->errorString().toStdString();
        stopReading();
        throw FileSystemError(text, program.toStdString());
    }
    pid_ = process_->processId();
    // The child reads nothing from us.
    process_->closeWriteChannel();
}

void ChildProcess::readAvailable()
{
    if (!onChunk_) return;
    // Copy the handler: it may stop reading (and so reset onChunk_) from inside.
    const ChunkHandler handler = onChunk_;
    const QByteArray out = process_->readAllStandardOutput();
    if (!out.isEmpty()) handler(Stream::Output, out);
    const QByteArray err = process_->readAllStandardError();
    if (!err.isEmpty() && onChunk_) handler(Stream::Error, err);
}

void ChildProcess::kill()
{
    if (process_->state() != QProcess::NotRunning) process_->kill();
}

bool ChildProcess::isRunning() const
{
    return process_->state() != QProcess::NotRunning;
}

QCoro::Task<bool> ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (process_->state() == QProcess::NotRunning) co_return true;
    const auto finished = co_await qCoro(process_.get(), &QProcess::finished, limit);
    if (!finished && process_->state() != QProcess::NotRunning) co_return false;
    // Qt has drained and closed both pipes on the exit; take what it still holds.
    readAvailable();
    co_return true;
}

int ChildProcess::exitCode() const
{
    // Qt reports the signal of a crashed child in exitCode().
    if (process_->exitStatus() == QProcess::CrashExit) return 128 + process_->exitCode();
    return process_->exitCode();
}

void ChildProcess::stopReading()
{
    onChunk_ = nullptr;
    QObject::disconnect(outputConnection_);
    QObject::disconnect(errorConnection_);
}

} // namespace vorqa
