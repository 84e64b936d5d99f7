#pragma once

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

// The user's mouse and keyboard on the test's X display: xdotool, and xwininfo to find
// where things are.
inline QString runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(5000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The whole window tree. xwininfo walks it window by window and gives up, with a part of
// it, at a window that goes away meanwhile (a tooltip, a menu, a frame of the window
// manager); under load that happens often enough to miss an icon that is there: such a
// look is made again.
inline QString windowTree() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        QProcess tool;
        tool.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        if (tool.waitForFinished(5000) && tool.exitStatus() == QProcess::NormalExit &&
            tool.exitCode() == 0) {
            return QString::fromUtf8(tool.readAllStandardOutput());
        }
        tool.kill();
        tool.waitForFinished();
    }
    return {};
}

// The middle of the notification-area icon of the program whose X11 class is given.
inline std::optional<QPoint> trayIconCenter(const QString& program) {
    const QString tree = windowTree();
    // An icon embedded in the tray: "<name>": ("<name>" "<class>")  22x22+0+0  +X+Y
    const QRegularExpression icon(
        QStringLiteral("\\(\"%1\" \"%1\"\\)\\s+(\\d+)x(\\d+)\\+0\\+0\\s+\\+(\\d+)\\+(\\d+)")
            .arg(QRegularExpression::escape(program)));
    const QRegularExpressionMatch found = icon.match(tree);
    if (!found.hasMatch()) {
        return std::nullopt;
    }
    return QPoint(found.captured(3).toInt() + found.captured(1).toInt() / 2,
                  found.captured(4).toInt() + found.captured(2).toInt() / 2);
}

// Where the shown window with exactly this title lies on the screen.
inline std::optional<QRect> windowGeometry(const QString& title) {
    const QString ids =
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), u'^' + QRegularExpression::escape(title) + u'$'});
    const QString id = ids.section(u'\n', 0, 0).trimmed();
    if (id.isEmpty()) {
        return std::nullopt;
    }
    // xwininfo, since xdotool's position is off by the frame under a window manager.
    const QString info = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)\\s+Absolute "
                                          "upper-left Y:\\s+(-?\\d+).*Width:\\s+(\\d+)\\s+"
                                          "Height:\\s+(\\d+)"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(info);
    if (!found.hasMatch()) {
        return std::nullopt;
    }
    return QRect(found.captured(1).toInt(), found.captured(2).toInt(), found.captured(3).toInt(),
                 found.captured(4).toInt());
}

// A click as the user makes it: 1 the left button, 3 the right one.
inline bool clickAt(QPoint at, int button) {
    QProcess click;
    click.start(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QString::number(button)});
    return click.waitForFinished(5000) && click.exitCode() == 0;
}

inline bool pressKeys(const QStringList& keys) {
    QProcess press;
    press.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
    return press.waitForFinished(5000) && press.exitCode() == 0;
}
