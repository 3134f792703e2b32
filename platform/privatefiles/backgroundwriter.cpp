/*
 * Writes a file on a thread of its own, one whole snapshot at a time. submit() leaves a job in a
 * single slot under the mutex, run() takes and writes it, and the outcome is queued back to the
 * receiver's thread. The thread must be joined before the receiver is dropped, because run() still
 * uses it.
 */
#include "platform/privatefiles/backgroundwriter.h"

#include <QMetaObject>

#include "platform/privatefiles/privatefile.h"

#include <pthread.h>

namespace corvalen::platform::detail {

namespace {

QString writeWhole(const QString &path, const QByteArray &bytes)
{
    return writePrivateFile(path, bytes);
}

} // namespace

BackgroundWriter::BackgroundWriter(QString path, Written written, WriteFile write)
    : m_path(std::move(path))
    , m_write(write ? std::move(write) : WriteFile(&writeWhole))
    , m_written(std::move(written))
    , m_receiver(std::make_unique<QObject>())
    , m_thread([this]() { run(); })
{}

BackgroundWriter::~BackgroundWriter()
{
    finish();
}

// Can be called again, as the destructor does: the join is skipped and the same outcome returned.
BackgroundWriter::Outcome BackgroundWriter::finish()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // Outcomes still queued go with it.
    m_receiver.reset();
    return m_last;
}

void BackgroundWriter::submit(quint64 generation, QByteArray bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // Replaces a job not yet taken: if 5 is waiting when 6 arrives, only 6 is written.
        m_next = Job{generation, std::move(bytes)};
    }
    m_wake.notify_one();
}

void BackgroundWriter::run()
{
    pthread_setname_np(pthread_self(), "file writer");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // A waiting job is taken even when stopping, so the last submit is still written.
            m_wake.wait(lock, [this]() { return m_next || m_stopping; });
            if (!m_next)
                return; // stopping, and nothing left to write
            job = std::move(*m_next);
            m_next.reset();
        }
        // Done outside the lock, so submit() does not wait for the disk.
        const QString error = m_write(m_path, job.bytes);
        {
            std::lock_guard lock(m_mutex);
            m_last = Outcome{job.generation, error};
        }
        QMetaObject::invokeMethod(
            m_receiver.get(),
            [this, generation = job.generation, error]() { m_written(generation, error); },
            Qt::QueuedConnection);
    }
}

} // namespace corvalen::platform::detail
