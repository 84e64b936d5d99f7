#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread, so that the program can
// end through its whole teardown instead of dying in the middle of it.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // What a termination request does, once the program runs; a request that came while
    // it started is handed on as soon as the event loop runs.
    void onSignal(std::function<void()> handler);

private:
    std::function<void()> m_onSignal;
    bool m_pending = false;
    QSocketNotifier* m_notifier = nullptr;
};
