/*
 * Wraps a QTimer whose starts and stops all go through update(), called whenever the enabled flag
 * or the interval really changes.
 */
#include "common/VclTimer.h"

VclTimer::VclTimer(int intervalMs, QObject* parent) : QObject(parent), m_interval(intervalMs) {
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (onTimer) {
            onTimer();
        }
    });
}

void VclTimer::setEnabled(bool enabled) {
    if (enabled != m_enabled) {
        m_enabled = enabled;
        update();
    }
}

void VclTimer::setInterval(int intervalMs) {
    // Setting the same interval again leaves a running count alone.
    if (intervalMs != m_interval) {
        m_interval = intervalMs;
        update();
    }
}

void VclTimer::update() {
    m_timer.stop();
    if (m_enabled && m_interval > 0) {
        m_timer.start(m_interval);
    }
}
