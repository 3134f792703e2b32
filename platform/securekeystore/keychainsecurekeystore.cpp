#include "platform/securekeystore/keychainsecurekeystore.h"

#include <memory>

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace corvalen::platform {

using Code = SecureStoreError::Code;

namespace {

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString message;
    QString text;
};

SecureStoreError toError(const JobOutcome &outcome, const QString &what)
{
    if (!outcome.finished)
        return {Code::CannotOpen, what + QStringLiteral(": the keyring did not answer in time")};
    switch (outcome.error) {
    case QKeychain::NoError:
        return {};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    // A refusal by the user or a locked keyring is no path failure: asking again at once
    // would only raise the same prompt again.
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return {Code::CannotOpen, what + QStringLiteral(": ") + outcome.message};
    default:
        return {Code::Io, what + QStringLiteral(": ") + outcome.message};
    }
}

// Starts `job` and waits for it. The job is ours until it finishes; one that overruns
// the wait is handed its own deletion, since deleting a running job would pull its state
// from under the keyring's pending reply.
QCoro::Task<JobOutcome> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::Job> owned(job);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    JobOutcome out;
    if (!done) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        owned.release();
        co_return out;
    }
    out.finished = true;
    out.error = job->error();
    out.message = job->errorString();
    if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(job))
        out.text = reader->textData();
    // Deleted from the event loop: the job may still be on its way out of its own signal.
    owned.release()->deleteLater();
    co_return out;
}

} // namespace

KeychainSecureKeyStore::KeychainSecureKeyStore(SecureStoreOptions options,
                                               std::chrono::milliseconds timeout)
    : m_options(std::move(options))
    , m_timeout(timeout)
{
}

QCoro::Task<SecureStoreRead> KeychainSecureKeyStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_options.account);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, m_timeout);
    SecureStoreRead out;
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound)
        co_return out;
    out.error = toError(outcome, QStringLiteral("cannot read %1").arg(key));
    if (out.error.ok())
        out.value = outcome.text;
    co_return out;
}

QCoro::Task<SecureStoreError> KeychainSecureKeyStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_options.account);
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome outcome = co_await runJob(job, m_timeout);
    co_return toError(outcome, QStringLiteral("cannot write %1").arg(key));
}

QCoro::Task<SecureStoreError> KeychainSecureKeyStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_options.account);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, m_timeout);
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound)
        co_return SecureStoreError{};
    co_return toError(outcome, QStringLiteral("cannot remove %1").arg(key));
}

} // namespace corvalen::platform
