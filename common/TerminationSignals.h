#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/Termination.h"

// Turns the system's requests to end the program into a call on the GUI thread, so that
// the program can end through its whole teardown instead of dying in the middle of it.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // What a termination request does, once the program runs; a request that came while
    // it started is handed on as soon as the event loop runs.
    void onSignal(std::function<void()> handler);
    // What a request that comes while the program starts does at once, besides being kept
    // for onSignal: a box the start shows must not hold it for as long as nobody answers.
    void whileStarting(std::function<void()> handler) { m_whileStarting = std::move(handler); }
    // Where the system ends the process as soon as the request has been handled (the end
    // of a Windows session), what the handler left to the event loop is done by `finish`.
    void onSessionEnd(std::function<void()> finish) { m_finish = std::move(finish); }

private:
    std::function<void()> m_onSignal;
    std::function<void()> m_whileStarting;
    std::function<void()> m_finish;
    bool m_pending = false;
    std::unique_ptr<platform::TerminationRequests> m_requests;
};
