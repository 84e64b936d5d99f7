#include "common/TerminationSignals.h"

#include <utility>

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    m_requests = std::make_unique<platform::TerminationRequests>(
        *this,
        [this] {
            if (m_onSignal) {
                m_onSignal();
                return;
            }
            m_pending = true;
            if (m_whileStarting) {
                m_whileStarting();
            }
        },
        [this] {
            if (m_finish) {
                m_finish();
            }
        });
}

void TerminationSignals::onSignal(std::function<void()> handler) {
    m_onSignal = std::move(handler);
    if (std::exchange(m_pending, false)) {
        QMetaObject::invokeMethod(
            this, [this] { m_onSignal(); }, Qt::QueuedConnection);
    }
}

// The program is on its way out and its teardown is still to come: a late request must
// not cut it short.
TerminationSignals::~TerminationSignals() = default;
