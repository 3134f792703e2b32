#pragma once

#include <QObject>

namespace corvalen::toolkit {

// A change-notifying state object that the screen tree finds by type (see ModelScope).
// notifyListeners() emits changed() at once, on the calling (main) thread; pages that
// watch the model refresh once on the next event-loop turn however often it notifies.
class Model : public QObject {
    Q_OBJECT
public:
    explicit Model(QObject *parent = nullptr)
        : QObject(parent)
    {}
    ~Model() override = default;
    Q_DISABLE_COPY_MOVE(Model)

    void notifyListeners() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

} // namespace corvalen::toolkit
