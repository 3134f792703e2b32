#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QObject>
#include <QString>

namespace corvalen::platform::detail {

// Replaces one private file (writePrivateFile: a flushed temporary renamed over it) on a
// thread of its own, so that the thread that hands the contents over never waits on the
// disk. Contents handed over while a write runs are coalesced: the newest waiting one is
// the next written, the others never are. Each write's outcome (its generation and the
// error text, empty on success) comes back on the thread that made the writer, from its
// event loop. finish() (or the destructor) writes what still waits, joins the thread and
// reports nothing more. Made, fed and destroyed on one thread that runs an event loop.
class BackgroundWriter {
public:
    using WriteFile = std::function<QString(const QString &path, const QByteArray &bytes)>;
    using Written = std::function<void(quint64 generation, const QString &error)>;

    // `write` replaces writePrivateFile (tests: to hold a write up or to break it); it runs
    // on the writer's thread.
    BackgroundWriter(QString path, Written written, WriteFile write = {});
    ~BackgroundWriter();
    Q_DISABLE_COPY_MOVE(BackgroundWriter)

    // Hands `bytes` over as the file's content numbered `generation` (rising); returns at once.
    void submit(quint64 generation, QByteArray bytes);

    struct Outcome {
        quint64 generation = 0; // 0: nothing was written
        QString error;
    };
    // Blocks until what was handed over is written and the thread has ended; gives the last
    // write's outcome, which is then not reported from the event loop. Nothing may be
    // submitted afterwards.
    Outcome finish();

private:
    struct Job {
        quint64 generation = 0;
        QByteArray bytes;
    };
    void run();

    const QString m_path;
    const WriteFile m_write;
    const Written m_written;
    // Outcomes are queued to this object: once it is gone, none is delivered.
    std::unique_ptr<QObject> m_receiver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_next; // guarded by m_mutex
    bool m_stopping = false;   // guarded by m_mutex
    Outcome m_last;            // guarded by m_mutex
    std::thread m_thread;
};

} // namespace corvalen::platform::detail
