#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// A timer with the habits the programs were written for: interval 0 never fires (a
// QTimer would fire all the time), and a new interval restarts the count of a running
// timer. Being enabled and having an interval are separate: an enabled timer with
// interval 0 starts counting once it gets an interval.
class VclTimer : public QObject {
    Q_OBJECT
public:
    explicit VclTimer(int intervalMs, QObject* parent = nullptr);

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setInterval(int intervalMs);
    int interval() const { return m_interval; }
    // Whether it will fire: enabled with an interval above 0.
    bool isCounting() const { return m_timer.isActive(); }

    std::function<void()> onTimer;

private:
    void update();

    QTimer m_timer;
    int m_interval;
    bool m_enabled = false;
};
