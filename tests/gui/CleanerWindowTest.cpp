/*
 * Runs the client's main window and its clipboard cleaner against a simulated clipboard, viewer
 * chain and set of message boxes, then compares the log, the files, the controls and the clipboard
 * with what is expected. A test lays down settings and log files first, because start() reads
 * them, then copies text through m_system and looks at the outcome. newLines() hands out the log
 * lines added since its last call, so a bare call discards what came before the step under test.
 * Resetting m_window ends a run, after which the files can be checked. One table of clipboard
 * changes is run twice, with the window and with the cleaner alone, so both must give the same
 * lines, text and count.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "TestPrinters.h"

#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include "CaptionCheck.h"
#include "CleanerFixture.h"
#include "client/ActivityLog.h"
#include "client/ClipboardCleaner.h"
#include "client/ServerLink.h"
#include "client/U_main.h"
#include "client/ViewLines.h"
#include "client/testNumber.h"
#include "common/LogFile.h"
#include "common/LogView.h"
#include "common/VclTimer.h"
#include "platform/LogonStart.h"

namespace {

using CleanerWindowTest = CleanerFixture;

TEST_F(CleanerWindowTest, FirstStartUsesDefaultsAndStaysHidden) {
    // Something has to be on the clipboard before the start, or the later check that switching on
    // empties it would pass without proving anything.
    m_system.copyText(QStringLiteral("vorher kopiert"));
    TF_main& w = start();
    // The order counts: extended logging is announced before the client's own start line, and the
    // cleaner says it is monitoring before it joins the viewer chain.
    EXPECT_EQ(newLines(),
              (QStringList{stamped(" Erweitertes Protokoll aktiviert"), QString(),
                           stamped(" PC01 Client gestartet"), stamped(" Log-> AKTIVIERT"),
                           stamped(" Log-> Zwischenablage wird überwacht"),
                           stamped(" Log-> AttachToClipboard"),
                           stamped(" Log-> FNextViewer := SetClipboardViewer(Handle);")}));
    EXPECT_FALSE(w.isVisible());
    // A start with defaults writes no settings file; only a close request or the teardown does.
    EXPECT_FALSE(QFile::exists(settingsPath()));
    EXPECT_FALSE(m_system.held().has_value()) << "switching on empties the clipboard";
    EXPECT_EQ(w.P_status->text(), QStringLiteral("   ") + kStamp);
    EXPECT_EQ(w.L_count->text(), QStringLiteral("Statistik: 0"));
    EXPECT_EQ(w.link().pcName(), QStringLiteral("PC01"));
    EXPECT_EQ(w.E_IP->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w.E_reconnect->text(), QStringLiteral("30"));
    // The field holds seconds and the timer milliseconds: 30 becomes 30000.
    EXPECT_EQ(w.link().T_reconnect->interval(), 30000);
    EXPECT_FALSE(w.CB_auto_online->isChecked());
    EXPECT_EQ(w.pos(), QPoint(80, 70));
    EXPECT_EQ(w.size(), QSize(500, 400));
    EXPECT_EQ(w.P_Control->height(), 50);
    EXPECT_TRUE(w.cleaner().monitoring());
    EXPECT_FALSE(w.link().online());
    // 0 means the cleaner is in the chain with nobody behind it. A cleaner outside the chain holds
    // INVALID_HANDLE_VALUE instead, so the two must not be confused.
    EXPECT_EQ(w.cleaner().FNextViewer, 0u);
    EXPECT_EQ(m_system.viewerChain().firstViewer(), w.cleaner().Handle());
    // This atom marks a running instance. A later start that finds the same text is refused.
    EXPECT_NE(m_system.globalFindAtom(QStringLiteral("Morvendel [QOB] v1.1")), 0);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Morvendel [QOB] v1.1"));
}

TEST_F(CleanerWindowTest, StartWithSettingsAndLogFile) {
    // Mixes usable values with ones the window must not take over as they stand: a length of
    // "12a", a switched-off slot 1, and a position partly off the screen.
    putFile(QStringLiteral("QOB.D00"),
            "[QOB]\r\nLogging=0\r\nPC-Name=Kasse 2\r\nReconnect=5\r\nArtikelnummer_1_aktiv=0\r\n"
            "Artikelnummer_2_Stellen=12a\r\nArtikelnummer_3_Stellen=010\r\n"
            "Artikelnummer_3_aktiv=0\r\nStatistik=41\r\nForm_Top=-20\r\nForm_Left=3000\r\n");
    putFile(QStringLiteral("QOB_Log.D00"), "alte Zeile 1\r\nalte Zeile 2\r\n");
    TF_main& w = start();
    // The saved lines come first, then a blank line, then this run's start. With Logging=0 the
    // lines about monitoring and the chain are left out, though the start line is written all the
    // same.
    EXPECT_EQ(newLines(),
              (QStringList{QStringLiteral("alte Zeile 1"), QStringLiteral("alte Zeile 2"),
                           QString(), stamped(" Kasse 2 Client gestartet")}));
    EXPECT_FALSE(w.activityLog().extended());
    EXPECT_TRUE(w.CB1->isChecked()) << "slot 1 is always on";
    // "12a" is refused as a whole, not cut to 12, so the default length of 9 stays in the field.
    EXPECT_EQ(w.E2->text(), QStringLiteral("9")) << "the field refuses what is not digits";
    // The leading zero survives, so the field and the tooltip show the text as stored and not a
    // number converted back to text.
    EXPECT_EQ(w.E3->text(), QStringLiteral("010"));
    EXPECT_FALSE(w.E3->isEnabled());
    EXPECT_EQ(w.CB3->toolTip(),
              QStringLiteral("Bei 010 stelligen Artikelnummern werden die Leerzeichen entfernt."));
    EXPECT_EQ(w.link().T_reconnect->interval(), 5000);
    EXPECT_EQ(w.L_count->text(), QStringLiteral("Statistik: 41"));
    // Left is x and top is y. Neither is pulled back onto the screen, so -20 and 3000 arrive
    // unchanged.
    EXPECT_EQ(w.pos(), QPoint(3000, -20));
    EXPECT_EQ(w.link().pcName(), QStringLiteral("Kasse 2"));
}

// "Anzeigen" brings the window back whatever became of it: hidden or minimized.
TEST_F(CleanerWindowTest, AnzeigenBringsBackAHiddenOrMinimizedWindow) {
    TF_main& w = start();
    w.Anzeigen1->trigger();
    EXPECT_TRUE(w.isVisible());
    w.showMinimized();
    ASSERT_TRUE(w.isMinimized());
    w.Anzeigen1->trigger();
    EXPECT_TRUE(w.isVisible());
    // Qt also counts a minimized window as visible, so this check is the one that proves the
    // window was really restored.
    EXPECT_FALSE(w.isMinimized());
}

// The keyboard alone: Tab walks the controls along the layout, row by row, and leaves the
// clipboard view and the log instead of typing a tab into them; Enter presses the focused
// button; every control has a name for a screen reader.
TEST_F(CleanerWindowTest, TheKeyboardWalksTheWindowAndEveryControlIsNamed) {
    TF_main& w = start();
    w.Anzeigen1->trigger();
    // The options have to be unfolded first, because Tab skips hidden controls and the walk below
    // expects the fields inside the panel.
    w.B_Optionen->setFocus();
    QTest::keyClick(w.B_Optionen, Qt::Key_Return);
    EXPECT_TRUE(w.P_optionen->isVisible()) << "Enter on \"Optionen\" unfolded nothing";
    // Monitoring is on: "Aktivieren" is disabled and left out.
    w.B_deaktivieren->setFocus();
    QStringList walked{w.B_deaktivieren->objectName()};
    // Fifteen steps from the first button visit the fourteen other stops and come back to the
    // start, so the last name equals the first and the cycle is closed.
    for (int step = 0; step < 15; ++step) {
        QWidget* focused = w.focusWidget();
        ASSERT_NE(focused, nullptr);
        // Only the text views have a plainText property. For any other control the value is empty
        // both before and after, so the comparison holds by itself there.
        const QString before = focused->property("plainText").toString();
        QTest::keyClick(focused, Qt::Key_Tab);
        EXPECT_EQ(focused->property("plainText").toString(), before) << "a tab was typed";
        walked << w.focusWidget()->objectName();
    }
    EXPECT_EQ(walked, QStringList({"B_deaktivieren", "CB_autostart", "E_Name", "CB_Log", "E_IP",
                                   "CB_auto_online", "E_reconnect", "E1", "CB1", "E2", "CB2", "E3",
                                   "CB3", "mmoClipbrdContents", "Memo1", "B_deaktivieren"}));
    for (QWidget* control : w.findChildren<QWidget*>()) {
        // TabFocus is one bit of the policy, and the stronger policies contain it, so testing the
        // bit catches every control that Tab can reach.
        if (control->focusPolicy() & Qt::TabFocus) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
                << control->objectName().toStdString();
        }
    }
    EXPECT_FALSE(w.CB_auto_online->toolTip().isEmpty());
}

// The captions were placed for one font; in any other each still has the room its text
// needs, next to its neighbours, and the window grows as far as they need.
TEST_F(CleanerWindowTest, CaptionsFitInAnyFont) {
    TF_main& w = start();
    w.Anzeigen1->trigger();
    // The options bring the largest number of captions into the panel, so they are unfolded before
    // anything is measured.
    w.B_OptionenClick();
    for (const char* family : {"DejaVu Sans", "Liberation Sans", "DejaVu Serif"}) {
        SCOPED_TRACE(family);
        QFont font(QString::fromLatin1(family));
        font.setPixelSize(11);
        font.setBold(true);
        w.setFont(font);
        // A font change reaches the layout through posted events. Without this call the captions
        // would be measured against the old geometry.
        QApplication::processEvents();
        EXPECT_EQ(cutCaptions(*w.P_Control), QStringList());
        EXPECT_GE(w.P_Control->width(), w.P_Control->minimumWidth());
    }
}

// A counter that has reached what the settings file can hold stays there.
TEST_F(CleanerWindowTest, CounterStopsAtItsLimit) {
    // One below the largest 32-bit signed value. The first rewrite brings the counter to
    // 2147483647, and the second must leave it there instead of wrapping to a negative number.
    putFile(QStringLiteral("QOB.D00"), "[QOB]\r\nStatistik=2147483646\r\n");
    TF_main& w = start();
    for (const char* copied : {"12 34 567", "98 76 543"}) {
        m_system.copyText(QString::fromLatin1(copied));
        EXPECT_EQ(w.L_count->text(), QStringLiteral("Statistik: 2147483647"));
    }
}

TEST_F(CleanerWindowTest, SecondInstanceShowsMessageAndChangesNothing) {
    // Planting the atom by hand stands for an instance that is already running. The clipboard is
    // filled as well, to show that a refused start does not empty it.
    m_system.atoms[QStringLiteral("Morvendel [QOB] v1.1")] = 0xC123;
    m_system.copyText(QStringLiteral("12 34 567"));
    TF_main& w = start();
    EXPECT_TRUE(w.startRefused());
    EXPECT_FALSE(w.TrayIcon1->isVisible()) << "a refused start shows no second icon";
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_EQ(m_system.boxes[0].text,
              QStringLiteral("Morvendel [QOB] v1.1\r\r...wird bereits ausgeführt!\r"
                             "Sie finden das Symbol im \"System-Tray\" (links neben der Uhr)\r\r"
                             "Starten sie den Computer neu um das Problem zu beheben."));
    EXPECT_EQ(m_system.boxes[0].caption, QStringLiteral("Morvendel [QOB]"));
    EXPECT_EQ(m_system.held(), QStringLiteral("12 34 567"));
    // The refused window has not joined the viewer chain either, so no clipboard change can reach
    // it.
    EXPECT_EQ(m_system.viewerChain().firstViewer(), 0u);
    m_window.reset();
    // The atom belongs to the first instance. If the refused one removed it on its way out, a
    // third start would no longer be turned away.
    EXPECT_EQ(m_system.atoms.size(), 1u);
    EXPECT_FALSE(QFile::exists(settingsPath()));
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("QOB_Log.D00"))));
}

// One clipboard change and its expected outcome. An empty copied means a change that brings no
// text, and an empty clipboardAfter means that no text is held afterwards; both differ from an
// empty string. As each case starts with a fresh cleaner, rewrites is also the counter's final
// value.
struct ChangeCase {
    const char* name;
    bool logging;
    std::optional<QString> copied;
    QStringList lines;
    std::optional<QString> clipboardAfter;
    int rewrites;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of its raw contents.
void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

// The fixture already is a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in the test base class a second time.
class ClipboardChangeTest : public CleanerFixture,
                            public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ClipboardChangeTest, LogLinesRewriteAndCounter) {
    const ChangeCase& c = GetParam();
    TF_main& w = start();
    w.CB_Log->setChecked(c.logging);
    // Drops the lines from the start and from the logging switch, leaving only those the copy
    // causes.
    newLines();
    if (c.copied) {
        m_system.copyText(*c.copied);
    } else {
        m_system.copyWithoutText();
    }
    // The lines of a rewrite are nested. Writing the cleaned text is itself a clipboard change and
    // is handled before the write returns, so the lines for "1234567" come before the outer "NEU:
    // 1234567". With extended logging off the conditions and the NEU line are missing, but the
    // rewrite still happens and counts.
    EXPECT_EQ(newLines(), c.lines);
    // A line break at the end does not make a second line: "12 34 567\r\n" is cleaned to "1234567"
    // and loses its break. The same text followed by "\r\nx" has two lines and is left untouched.
    EXPECT_EQ(m_system.held(), c.clipboardAfter);
    EXPECT_EQ(w.cleaner().statistics(), c.rewrites);
    EXPECT_EQ(w.L_count->text(), QStringLiteral("Statistik: %1").arg(c.rewrites));
}

// The same change handled by the cleaner alone, with no window: a bare log view, and slots
// and a line count that the test gives it as the window would.
TEST_P(ClipboardChangeTest, SameWithoutAWindow) {
    const ChangeCase& c = GetParam();
    LogView view;
    ActivityLog log(view, QStringLiteral("QOB_Log.D00"));
    log.setExtended(c.logging);
    ServerLink link(log, QStringLiteral("QOB_Outbox.D00"));
    // The cleaner's line counter holds this font by reference, so the font is declared first and
    // is destroyed after the cleaner. The log and the link are placed before it for the same
    // reason.
    const QFont font;
    // The two callbacks are all the cleaner needs from a window: the length slots, and the number
    // of lines a text takes at a given width. The lengths are the window's defaults, so the table
    // fits both tests.
    ClipboardCleaner cleaner(
        log, link,
        {[] {
             return LengthSlots{{{true, QStringLiteral("7")},
                                 {true, QStringLiteral("9")},
                                 {true, QStringLiteral("13")}}};
         },
         [&font](const QString& text) { return countViewLines(text, font, 480); }});
    cleaner.setMonitoring(true);
    cleaner.AttachToClipboard();
    // Starts with a text that no case copies, so that a signal carrying an empty text can be told
    // from no signal at all.
    QString shown = QStringLiteral("vorher");
    QObject::connect(&cleaner, &ClipboardCleaner::copied,
                     [&shown](const QString& text) { shown = text; });
    // The view cannot hand out just its new lines as the fixture does, so the line count before
    // the copy marks where the new ones begin.
    const qsizetype before = view.lines().size();
    if (c.copied) {
        m_system.copyText(*c.copied);
    } else {
        m_system.copyWithoutText();
    }
    EXPECT_EQ(view.lines().mid(before), c.lines);
    EXPECT_EQ(m_system.held(), c.clipboardAfter);
    EXPECT_EQ(cleaner.statistics(), c.rewrites);
    // The window is told what to show: the last text the cleaner saw, or nothing.
    EXPECT_EQ(shown, c.clipboardAfter.value_or(QString()).replace(QStringLiteral("\r\n"), "\n"));
}

// 210 characters without a line break. Only wrapping can make this more than one line, which is
// what the case needs to show.
const QString kLong = QString(QStringLiteral("12 ")).repeated(70);

// The slots count characters with blanks included: "12 34 567" has 9 and fits, "1234 567" has 8
// and fits none. The cleaned text is measured again: "1234567" has 7, fits slot 1 and ends at the
// missing blank, while "9612345678" has 10 and ends without a further line. Only ordinary blanks
// are removed, so "12\t34 567" becomes "12\t34567" and a no-break space does not count as a blank.
// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, ClipboardChangeTest,
    ::testing::Values(
        ChangeCase{"ArticleNumberLogged", true, QStringLiteral("12 34 567"),
                   logLines({" Log-> ClpBrd.HasFormat(CF_TEXT)", " Log-> Bedingung: Nur 1 Zeile",
                             " Log-> ClipBoard: 12 34 567", " Log-> Bedingung: 9 Stellig",
                             " Log-> Bedingung: mindestens 1 Leerzeichen",
                             " Log-> Bedingung: KEIN - oder / enthalten",
                             " Log-> Bedingung: Zahlen enthalten",
                             " Log-> Bedingung: Keine Kleinbuchstaben",
                             // the change the rewrite causes, handled inside it
                             " Log-> ClpBrd.HasFormat(CF_TEXT)", " Log-> Bedingung: Nur 1 Zeile",
                             " Log-> ClipBoard: 1234567", " Log-> Bedingung: 7 Stellig",
                             " Log-> Kein Leerzeichen -> exit", "", " Log-> NEU: 1234567", ""}),
                   QStringLiteral("1234567"), 1},
        ChangeCase{"ArticleNumberQuiet", false, QStringLiteral("12 34 567"),
                   logLines({" Log-> ClipBoard: 12 34 567", " Log-> ClipBoard: 1234567",
                             " Log-> Kein Leerzeichen -> exit", ""}),
                   QStringLiteral("1234567"), 1},
        ChangeCase{"ThirteenQuiet", false, QStringLiteral("96 12 345 678"),
                   logLines({" Log-> ClipBoard: 96 12 345 678", " Log-> ClipBoard: 9612345678"}),
                   QStringLiteral("9612345678"), 1},
        ChangeCase{"TrailingLineBreak", false, QStringLiteral("12 34 567\r\n"),
                   logLines({" Log-> ClipBoard: 12 34 567", "", " Log-> ClipBoard: 1234567",
                             " Log-> Kein Leerzeichen -> exit", ""}),
                   QStringLiteral("1234567"), 1},
        ChangeCase{"NoSlot", true, QStringLiteral("1234 567"),
                   logLines({" Log-> ClpBrd.HasFormat(CF_TEXT)", " Log-> Bedingung: Nur 1 Zeile",
                             " Log-> ClipBoard: 1234 567"}),
                   QStringLiteral("1234 567"), 0},
        ChangeCase{"NoBlank", false, QStringLiteral("1234567"),
                   logLines({" Log-> ClipBoard: 1234567", " Log-> Kein Leerzeichen -> exit", ""}),
                   QStringLiteral("1234567"), 0},
        ChangeCase{"Plate", false, QStringLiteral("B-A 123"),
                   logLines({" Log-> ClipBoard: B-A 123", " Log-> evtl. Kennzeichen -> exit", ""}),
                   QStringLiteral("B-A 123"), 0},
        ChangeCase{"PlateLogged", true, QStringLiteral("B-A 123"),
                   logLines({" Log-> ClpBrd.HasFormat(CF_TEXT)", " Log-> Bedingung: Nur 1 Zeile",
                             " Log-> ClipBoard: B-A 123", " Log-> Bedingung: 7 Stellig",
                             " Log-> Bedingung: mindestens 1 Leerzeichen",
                             " Log-> Bedingung: - oder / enthalten",
                             " Log-> evtl. Kennzeichen -> exit", ""}),
                   QStringLiteral("B-A 123"), 0},
        ChangeCase{"NoDigitLogged", true, QStringLiteral("ABC DEF"),
                   logLines({" Log-> ClpBrd.HasFormat(CF_TEXT)", " Log-> Bedingung: Nur 1 Zeile",
                             " Log-> ClipBoard: ABC DEF", " Log-> Bedingung: 7 Stellig",
                             " Log-> Bedingung: mindestens 1 Leerzeichen",
                             " Log-> Bedingung: KEIN - oder / enthalten",
                             " Log-> Keine Zahlen -> exit", ""}),
                   QStringLiteral("ABC DEF"), 0},
        ChangeCase{
            "LowercaseLogged", true, QStringLiteral("12a 345"),
            logLines({" Log-> ClpBrd.HasFormat(CF_TEXT)", " Log-> Bedingung: Nur 1 Zeile",
                      " Log-> ClipBoard: 12a 345", " Log-> Bedingung: 7 Stellig",
                      " Log-> Bedingung: mindestens 1 Leerzeichen",
                      " Log-> Bedingung: KEIN - oder / enthalten",
                      " Log-> Bedingung: Zahlen enthalten", " Log-> Kleinbuchstaben -> exit", ""}),
            QStringLiteral("12a 345"), 0},
        ChangeCase{"TwoLines",
                   false,
                   QStringLiteral("12 34 567\r\nx"),
                   {},
                   QStringLiteral("12 34 567\r\nx"),
                   0},
        // The log shows the text as copied, not as the view's plain text would have it.
        ChangeCase{
            "NoBreakSpace", false, QStringLiteral("123\u00A0456"),
            logLines({" Log-> ClipBoard: 123\u00A0456", " Log-> Kein Leerzeichen -> exit", ""}),
            QStringLiteral("123\u00A0456"), 0},
        // A tab takes a tab stop's width, which the laid-out view has room for.
        ChangeCase{"Tab", false, QStringLiteral("12\t34 567"),
                   logLines({" Log-> ClipBoard: 12\t34 567", " Log-> ClipBoard: 12\t34567"}),
                   QStringLiteral("12\t34567"), 1},
        ChangeCase{"WrappedLine", true, kLong, logLines({" Log-> ClpBrd.HasFormat(CF_TEXT)"}),
                   kLong, 0},
        ChangeCase{"EmptyText", true, QString(), logLines({" Log-> ClpBrd.HasFormat(CF_TEXT)"}),
                   QString(), 0},
        ChangeCase{"NoText", true, std::nullopt, {}, std::nullopt, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The window starts hidden and may never be shown; its clipboard view then still has no
// width of its own, yet lines wrap at the width the view has in the laid-out window.
TEST_F(CleanerWindowTest, LinesWrapAtTheLaidOutWidthWhetherShownOrNot) {
    // The text and the length for slot 3 belong together: length must equal the number of
    // characters in copied, blanks included, or the text would be left alone for its length and
    // tell nothing about wrapping.
    struct Case {
        const char* length;
        QString copied;
        QString after;
    };
    // 60 wide letters, a blank and a digit make 62 characters, and slot 3 is set to 62 for it.
    // Every condition but the single line is then met, so only the wrap can keep it from being
    // rewritten.
    const QString tooWide = QString(60, u'W') + QStringLiteral(" 1");
    const Case cases[] = {
        {"15", QStringLiteral("WWW 1234 56 789"), QStringLiteral("WWW123456789")},
        {"18", QStringLiteral("A 000 989 33 06 64"), QStringLiteral("A000989330664")},
        {"62", tooWide, tooWide},
    };
    TF_main& w = start();
    // The first round runs before the window was ever shown, the second after it was shown and
    // hidden again. The results must be equal although the view's own width may differ.
    for (bool shownOnce : {false, true}) {
        if (shownOnce) {
            w.Anzeigen1Click();
            w.FormCloseQuery();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.copied.toStdString() + (shownOnce ? " shown once" : " never shown"));
            // Has to come before the copy, since the change is handled while copyText runs and
            // reads the slot at that moment.
            w.E3->setText(QString::fromLatin1(c.length));
            m_system.copyText(c.copied);
            EXPECT_EQ(m_system.held(), c.after);
        }
    }
    EXPECT_FALSE(w.isVisible());
}

// A copied text of megabytes is shown in part, never laid out whole, and the cleaner
// goes on with the next copy.
TEST_F(CleanerWindowTest, HugeTextsAreBoundedInTheView) {
    TF_main& w = start();
    newLines();
    // Each text is over a million characters and takes more than one line: by wrapping, by a break
    // near the end, or by a break right after a number that would be cleaned if it stood alone.
    // The last one shows that the rest is not overlooked when the text is cut for the view.
    for (const QString& huge : {QString(1 << 20, u'A'), QString(1 << 20, u'A') + u'\n' + u'x',
                                QStringLiteral("12 34 567\n") + QString(1 << 20, u'x')}) {
        m_system.copyText(huge);
        EXPECT_EQ(newLines(), logLines({" Log-> ClpBrd.HasFormat(CF_TEXT)"}));
        // The view keeps at most 16384 characters. The extra one is the closing paragraph
        // separator, which QTextDocument counts even in an empty document.
        EXPECT_LE(w.mmoClipbrdContents->document()->characterCount(), 16 * 1024 + 1);
        EXPECT_TRUE(w.mmoClipbrdContents->toPlainText().startsWith(huge.left(100)));
    }
    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_EQ(m_system.held(), QStringLiteral("1234567"));
}

// On the desktop the viewers hear of the cleaner's own emptying and writing at once,
// inside the call, and the X server may refuse a write yet still tell of a change. A
// handling inside the rewrite never rewrites: no endless nesting, one failure, and the
// copy is cleaned once the clipboard settles.
TEST_F(CleanerWindowTest, ChangesInsideTheRewriteNeverRewriteAgain) {
    // From here on the emptying and the writing are each announced from inside the call, so the
    // cleaner is entered again while its own rewrite is still under way.
    m_system.notifyInsideWrites = true;
    TF_main& w = start();
    w.CB_Log->setChecked(false);
    newLines();

    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_EQ(m_system.held(), QStringLiteral("1234567"));
    // The log shows just the original and the cleaned text. The emptying in between is announced
    // too, but there is no text to log at that moment.
    EXPECT_EQ(newLines(), logLines({" Log-> ClipBoard: 12 34 567", " Log-> ClipBoard: 1234567",
                                    " Log-> Kein Leerzeichen -> exit", ""}));

    // The first rewrite is refused, emptying and writing alike.
    m_system.refuseWrites = 2;
    m_system.copyText(QStringLiteral("98 76 543"));
    EXPECT_EQ(m_system.held(), QStringLiteral("98 76 543"));
    // Although both steps were refused and may each have announced a change, the failure is logged
    // once for the whole rewrite.
    EXPECT_EQ(newLines().count(stamped(" Fehler Zwischenablage!")), 1);
    // The second attempt is not made inside copyText. It needs the event loop, which qWait keeps
    // running.
    QTest::qWait(300);
    EXPECT_EQ(m_system.held(), QStringLiteral("9876543")) << "cleaned once it settled";
    // One for each of the two numbers. The refused attempt added nothing.
    EXPECT_EQ(w.cleaner().statistics(), 2);

    // A clipboard that refuses every write is given up after a few looks.
    m_system.refuseWrites = 1000;
    m_system.copyText(QStringLiteral("11 22 333"));
    QTest::qWait(1000);
    EXPECT_EQ(m_system.held(), QStringLiteral("11 22 333"));
    // The limit is on the number of attempts: a cleaner that kept trying for the whole second
    // would log more failures than this.
    EXPECT_LE(newLines().count(stamped(" Fehler Zwischenablage!")), 4);
    EXPECT_EQ(w.cleaner().statistics(), 2);
}

// What a rewrite meets on the desktop: the server refuses it for an older time, or another
// program's copy lands while it is under way. A NEU line and a count for each rewrite that
// took, and only for those.
TEST_F(CleanerWindowTest, OnlyRewritesThatTookAreLoggedAndCounted) {
    // The same number is copied in each case, so the text held at the end shows whose copy won. An
    // overtaken rewrite fails once and the newer copy is then judged by itself: "55 66 777" has 9
    // characters and is cleaned, "Hallo" has 5 and stays.
    const struct {
        const char* name;
        int refused;
        std::optional<QString> overtakenBy;
        QString after;
        qsizetype rewrites;
    } cases[] = {
        {"refused owner", 2, std::nullopt, QStringLiteral("9876543"), 1},
        {"later copy of a number", 0, QStringLiteral("55 66 777"), QStringLiteral("5566777"), 1},
        {"later copy of a word", 0, QStringLiteral("Hallo"), QStringLiteral("Hallo"), 0},
    };
    m_system.notifyInsideWrites = true;
    TF_main& w = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        newLines();
        // One window serves all the cases and its counter keeps rising, so each case is judged by
        // the difference.
        const std::int32_t before = w.cleaner().statistics();
        m_system.refuseWrites = c.refused;
        m_system.copyDuringNextWrite = c.overtakenBy;
        m_system.copyText(QStringLiteral("98 76 543"));
        // Gives the cleaner time to look at the clipboard again after the failed rewrite. The
        // expected text is there only after that.
        QTest::qWait(300);
        EXPECT_EQ(m_system.held(), c.after);
        const QStringList lines = newLines();
        EXPECT_EQ(lines.count(stamped(" Fehler Zwischenablage!")), 1);
        // Matches a part of the line, as the number after NEU differs from case to case. Extended
        // logging stays on in this test because these lines are not written without it.
        EXPECT_EQ(lines.filter(QStringLiteral(" Log-> NEU: ")).size(), c.rewrites);
        EXPECT_EQ(w.cleaner().statistics() - before, c.rewrites);
    }
}

TEST_F(CleanerWindowTest, RewriteShowsChangeInStatusAndView) {
    TF_main& w = start();
    m_system.copyText(QStringLiteral("96 12 345 678"));
    // The status shows both texts after the time stamp, while the view shows only the cleaned one.
    EXPECT_EQ(w.P_status->text(),
              QStringLiteral("   ") + kStamp + QStringLiteral(" [96 12 345 678] -> [9612345678]"));
    EXPECT_EQ(w.mmoClipbrdContents->toPlainText(), QStringLiteral("9612345678"));
    m_system.copyText(QStringLiteral("12 34 567\nx"));
    EXPECT_EQ(w.mmoClipbrdContents->toPlainText(), QStringLiteral("12 34 567\nx"));
    // A change without text must clear the view, or it would go on showing a text that the
    // clipboard no longer holds.
    m_system.copyWithoutText();
    EXPECT_EQ(w.mmoClipbrdContents->toPlainText(), QString());
}

TEST_F(CleanerWindowTest, FailuresAreLoggedAndTheChangeIsStillPassedOn) {
    // Has to be added before the start. A viewer joins at the front of the chain, so the window
    // then stands before this one and has to pass messages on to it. 7 is the answer it gives.
    FakePlatform::Viewer& next = m_system.addViewer(7);
    TF_main& w = start();
    w.CB_Log->setChecked(false);
    ASSERT_EQ(w.cleaner().FNextViewer, next.handle);
    newLines();
    // The start itself may already have sent messages down the chain, so later counts are taken
    // relative to this one.
    const size_t heard = next.received.size();

    // The clipboard cannot be opened at all, so not even the text is logged. The message must
    // still go on, or every viewer further down would miss the change.
    m_system.refuseOpenWith = EBUSY;
    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_EQ(newLines(), logLines({" Fehler Zwischenablage!", ""}));
    EXPECT_EQ(next.received.size(), heard + 1);

    m_system.refuseOpenWith = 0;
    // With an empty length for slot 1 the handling fails later, after the text was read and
    // logged. The copy stays as it is and no box is shown, since a failure here ends up in the
    // log.
    w.E1->setText(QString());
    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_EQ(newLines(), logLines({" Log-> ClipBoard: 12 34 567", " Fehler Zwischenablage!", ""}));
    EXPECT_EQ(m_system.held(), QStringLiteral("12 34 567"));
    EXPECT_EQ(next.received.size(), heard + 2);
    EXPECT_EQ(w.cleaner().statistics(), 0);
    EXPECT_TRUE(m_system.boxes.empty());
    // The next viewer's answer is the message's answer.
    EXPECT_EQ(m_system.sendMessage(w.cleaner().Handle(), platform::WM_DRAWCLIPBOARD, 0, 0), 7);
}

TEST_F(CleanerWindowTest, ChainStaysWholeWhenViewersLeave) {
    // Each viewer joins at the front, so the one added first ends up last. With the window the
    // chain is: cleaner, next, last.
    FakePlatform::Viewer& last = m_system.addViewer(3);
    FakePlatform::Viewer& next = m_system.addViewer(5);
    TF_main& w = start();
    ASSERT_EQ(w.cleaner().FNextViewer, next.handle);
    newLines();

    // Another viewer further down leaves: the message goes on, its answer comes back.
    m_system.removeViewer(last);
    EXPECT_EQ(newLines(), logLines({" Log-> WMChangeCBChain", " Log-> ELSE -> FNextViewer <> 0"}));
    // The cleaner does not know the viewer that left. Passing the message on is what lets its
    // neighbour drop the dead handle.
    EXPECT_EQ(next.next, 0u);
    // A handle that nobody in the chain has: the cleaner keeps its own successor and returns the
    // neighbour's answer, 5.
    EXPECT_EQ(m_system.sendMessage(w.cleaner().Handle(), platform::WM_CHANGECBCHAIN, 0xAAAA, 0), 5);
    newLines();

    // The next viewer leaves: its successor takes its place.
    m_system.removeViewer(next);
    EXPECT_EQ(newLines(), logLines({" Log-> WMChangeCBChain", " Log-> Msg.Remove = FNextViewer"}));
    // The cleaner takes over the successor named in the message. That is 0, because the last
    // viewer had already left.
    EXPECT_EQ(w.cleaner().FNextViewer, 0u);

    // The last in the chain passes nothing on.
    EXPECT_EQ(m_system.sendMessage(w.cleaner().Handle(), platform::WM_CHANGECBCHAIN, 0xAAAA, 0), 0);
    EXPECT_EQ(newLines(), logLines({" Log-> WMChangeCBChain"}));
}

TEST_F(CleanerWindowTest, MonitoringSwitch) {
    TF_main& w = start();
    newLines();
    struct State {
        bool on;
        const char* caption;
        const char* hint;
    };
    // Checks everything that depends on the switch at once, so no control or hint can lag behind
    // the cleaner's real state. The tray menu entry stays usable both ways and only changes its
    // caption.
    auto expectState = [&w, this](const State& s) {
        EXPECT_EQ(w.cleaner().monitoring(), s.on);
        EXPECT_EQ(w.B_aktivieren->isEnabled(), !s.on);
        EXPECT_EQ(w.B_deaktivieren->isEnabled(), s.on);
        EXPECT_TRUE(w.Ueberwachung->isEnabled());
        EXPECT_EQ(w.Ueberwachung->text(), QString::fromUtf8(s.caption));
        EXPECT_EQ(w.TrayIcon1->toolTip(), QString::fromUtf8(s.hint));
        // INVALID_HANDLE_VALUE stands for being outside the chain. 0 would not do, since it is
        // also the value of a cleaner that is the last in the chain.
        EXPECT_EQ(w.cleaner().FNextViewer == platform::INVALID_HANDLE_VALUE, !s.on);
        EXPECT_EQ(m_system.viewerChain().firstViewer() == w.cleaner().Handle(), s.on);
    };
    const State on{true, "Überwachung deaktivieren", "Zwischenablage wird überwacht"};
    const State off{false, "Überwachung aktivieren", "Zwischenablage wird NICHT überwacht"};

    w.B_deaktivieren->click();
    expectState(off);
    EXPECT_EQ(newLines(), logLines({" Log-> Zwischenablage wird NICHT überwacht",
                                    " Log-> FNextViewer <> INVALID_HANDLE_VALUE"}));
    m_system.copyText(QStringLiteral("12 34 567"));
    EXPECT_EQ(m_system.held(), QStringLiteral("12 34 567")) << "off leaves the clipboard alone";

    // The button, the tray icon, the menu entry and its handler are used in turn, and each must
    // turn over the state the one before left behind.
    w.TrayIcon1Click();
    expectState(on);
    EXPECT_FALSE(m_system.held().has_value()) << "switching on discards what was copied";
    w.Ueberwachung->trigger();
    expectState(off);
    w.UeberwachungClick();
    expectState(on);
    newLines();
    // Joining again while already in the chain stops after the first log line. A second
    // SetClipboardViewer would return the cleaner's own handle as its successor, and messages
    // would go round in a circle.
    w.cleaner().AttachToClipboard();
    EXPECT_EQ(newLines(), logLines({" Log-> AttachToClipboard"}));
}

TEST_F(CleanerWindowTest, SwitchingOnFailures) {
    TF_main& w = start();
    w.B_deaktivierenClick();
    newLines();

    // Joining the chain fails: the system's text is logged without a time stamp.
    m_system.failNextSetViewerWith = 5;
    w.B_aktivierenClick();
    EXPECT_EQ(newLines(),
              logLines({" Log-> Zwischenablage wird überwacht", " Log-> AttachToClipboard",
                        " Log-> FNextViewer := SetClipboardViewer(Handle);",
                        " Log-> GetLastError <> 0", "Fehler 5"}));
    EXPECT_EQ(w.cleaner().FNextViewer, 0u);

    // The clipboard cannot be emptied: nothing changes and the error is shown.
    w.B_deaktivierenClick();
    // Switching on empties the clipboard before anything else. When that is refused, the cleaner
    // stays off and the button stays enabled for another try.
    m_system.refuseOpenWith = EBUSY;
    w.B_aktivieren->click();
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_EQ(m_system.boxes[0].text,
              QStringLiteral("Zwischenablage kann nicht geöffnet werden: Fehler %1.").arg(EBUSY));
    EXPECT_FALSE(w.cleaner().monitoring());
    EXPECT_TRUE(w.B_aktivieren->isEnabled());
}

TEST_F(CleanerWindowTest, CloseRequestWritesSettingsFoldsAndHides) {
    TF_main& w = start();
    w.Anzeigen1->trigger();
    ASSERT_TRUE(w.isVisible());
    w.B_Optionen->click();
    EXPECT_EQ(w.P_Control->height(), 95);
    EXPECT_TRUE(w.B_Optionen->isHidden());
    EXPECT_FALSE(w.E_IP->isHidden());
    // Typed while the options are open, so the file can contain it only if the closing writes the
    // current fields and not the values from the start.
    w.E_Name->setText(QStringLiteral("Kasse 7"));
    w.close();

    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.P_Control->height(), 50);
    // isHidden gives the control's own state. isVisible would be false for every child of the
    // hidden window and could not show that the panel was folded back.
    EXPECT_FALSE(w.B_Optionen->isHidden());
    EXPECT_TRUE(w.P_optionen->isHidden());
    EXPECT_TRUE(w.E_Name->isHidden());
    QStringList keys;
    // Only the part before the equals sign is kept; the section line has none and stays whole. The
    // list is compared in order, so a moved key fails as much as a missing one.
    for (const QString& line :
         splitLines(QString::fromUtf8(fileBytes(QStringLiteral("QOB.D00"))))) {
        keys.append(line.section(u'=', 0, 0));
    }
    EXPECT_EQ(keys,
              (QStringList{"[QOB]", "Auto_Online", "Server_IP", "PC-Name", "Logging", "Reconnect",
                           "Artikelnummer_1_Stellen", "Artikelnummer_1_aktiv",
                           "Artikelnummer_2_Stellen", "Artikelnummer_2_aktiv",
                           "Artikelnummer_3_Stellen", "Artikelnummer_3_aktiv", "Statistik",
                           "Form_Top", "Form_Left", "Form_Height", "Form_Width", "Form_Splitter"}));
    EXPECT_TRUE(fileBytes(QStringLiteral("QOB.D00")).contains("PC-Name=Kasse 7\r\n"));
    EXPECT_TRUE(fileBytes(QStringLiteral("QOB.D00")).contains("Artikelnummer_1_aktiv=1\r\n"));
}

// "Beim Anmelden starten" shows what the system's autostart holds each time the options
// unfold, whoever changed it meanwhile, and a click changes it there.
TEST_F(CleanerWindowTest, TheLogonStartBoxFollowsTheSystemsAutostart) {
    const QString name = QStringLiteral("QOB");
    // Windows keeps it in the registry of the test's Wine prefix, from run to run.
    struct Off {
        ~Off() { platform::setLogonStart(QStringLiteral("QOB"), {}, false); }
    } off;
    // An entry left over from an earlier run would make the first look at the box fail, so the
    // test begins with it switched off.
    ASSERT_EQ(platform::setLogonStart(name, {}, false), 0);
    TF_main& w = start();
    w.Anzeigen1Click();
    EXPECT_TRUE(w.CB_autostart->isHidden()) << "an option, folded away";
    w.B_OptionenClick();
    EXPECT_TRUE(w.CB_autostart->isVisible());
    EXPECT_FALSE(w.CB_autostart->isChecked());
    w.CB_autostart->click();
    EXPECT_TRUE(platform::logonStart(name).on);
    EXPECT_TRUE(w.CB_autostart->isChecked());

    // Changes the entry without the window's knowledge. The box reads it only when the options
    // unfold, so the window is closed and unfolded again before the box is checked.
    ASSERT_EQ(platform::setLogonStart(name, QStringLiteral("/anderswo/QOB"), false), 0);
    w.close();
    w.Anzeigen1Click();
    w.B_OptionenClick();
    EXPECT_FALSE(w.CB_autostart->isChecked()) << "switched off elsewhere";
    // Two clicks, on and off again, show that the box works both ways after the change from
    // outside and leave the entry off.
    w.CB_autostart->click();
    w.CB_autostart->click();
    EXPECT_FALSE(platform::logonStart(name).on);
    EXPECT_TRUE(m_system.boxes.empty());
}

// Where the entry cannot be written, the box says so and shows what is in place.
TEST_F(CleanerWindowTest, ALogonStartThatCannotBeWrittenSaysSo) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("config")));
    // A plain file where the folder should be makes the entry impossible to create, whatever
    // rights the user has.
    putFile(QStringLiteral("config/autostart"), "eine Datei");
    TF_main& w = start();
    w.Anzeigen1Click();
    w.B_OptionenClick();
    w.CB_autostart->click();
    // The click ticks the box at first. After the failed write it must go back to what the system
    // holds, which is off.
    EXPECT_FALSE(w.CB_autostart->isChecked());
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_TRUE(m_system.boxes[0].text.startsWith(
        QStringLiteral("In %1 kann nicht geschrieben werden. ")
            .arg(m_dir.filePath(QStringLiteral("config/autostart/qob.desktop")))))
        << m_system.boxes[0].text.toStdString();
}

TEST_F(CleanerWindowTest, RefusedSettingsWriteKeepsWindowShown) {
    // The file holds no values, so the start uses the defaults. It has to exist, though, for the
    // write protection to have something to act on.
    putFile(QStringLiteral("QOB.D00"), "[QOB]\r\n");
    ASSERT_EQ(chmod(QFile::encodeName(settingsPath()).constData(), 0444), 0);
    TF_main& w = start();
    w.Anzeigen1Click();
    w.B_OptionenClick();
    w.close();
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_EQ(m_system.boxes[0].text,
              QStringLiteral("In %1 kann nicht geschrieben werden.").arg(settingsPath()));
    // The settings are written before the window folds and hides. A failure stops there, so the
    // options stay open and nothing that was typed disappears from sight.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.B_Optionen->isHidden());
}

TEST_F(CleanerWindowTest, TeardownKeepsCounterAndLogAndLeavesNothingBehind) {
    TF_main& w = start();
    m_system.copyText(QStringLiteral("12 34 567"));
    // 7 characters, so this one fits slot 1, where the number before it had 9 and fitted slot 2.
    // Together they bring the counter to 2.
    m_system.copyText(QStringLiteral("123 456"));
    // Kept aside because the window, and w with it, is gone after the reset.
    const platform::Hwnd handle = w.cleaner().Handle();
    m_window.reset();

    // The teardown writes the counter alone. The fields are saved only by a close request, and
    // none was made here.
    EXPECT_EQ(fileBytes(QStringLiteral("QOB.D00")), QByteArray("[QOB]\r\nStatistik=2\r\n"));
    const QStringList saved = loadLogFile(m_dir.filePath(QStringLiteral("QOB_Log.D00")));
    ASSERT_FALSE(saved.isEmpty());
    // The notice about the saving is itself in the file, so it is logged before the file is
    // written.
    EXPECT_EQ(saved.last(), stamped(" Log-Datei gespeichert (Form)"));
    EXPECT_TRUE(m_system.atoms.empty());
    EXPECT_NE(m_system.viewerChain().firstViewer(), handle);

    // Extended logging off: the log is not saved at the end.
    QFile::remove(m_dir.filePath(QStringLiteral("QOB_Log.D00")));
    start().CB_Log->setChecked(false);
    m_window.reset();
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("QOB_Log.D00"))));
}

// "Löschen" with extended logging off, then enough copies that lines leave the view: the
// file keeps what it held, since only a save may change it.
TEST_F(CleanerWindowTest, ClearingWithLoggingOffLeavesTheFileAsItWas) {
    QByteArray old;
    for (int i = 0; i < 1000; ++i) {
        old += "15.12.2026 08:00:00 Log-> alt " + QByteArray::number(i) + "\r\n";
    }
    putFile(QStringLiteral("QOB_Log.D00"), old);
    TF_main& w = start();
    w.CB_Log->setChecked(false);
    w.Lschen1->trigger();
    for (int i = 0; i < 3000; ++i) {
        // The last part runs from 100 to 999 and so always has three digits. That keeps each text
        // at 13 characters, and every copy fits slot 3, is cleaned and adds lines to the log.
        m_system.copyText(QStringLiteral("96 12 345 %1").arg(100 + i % 900));
    }
    // Every copy logs at least one line, so fewer than 3000 remaining proves that old ones were
    // dropped. Without this the test would not reach the situation it is about.
    ASSERT_LT(w.Memo1->lines().size(), 3000) << "lines have left the view";
    m_window.reset();
    EXPECT_EQ(fileBytes(QStringLiteral("QOB_Log.D00")), old);
}

// A settings file that cannot be written is told and ends the teardown, but the run's
// activity log is saved all the same.
TEST_F(CleanerWindowTest, FailedTeardownShowsErrorKeepsAtomAndStillSavesTheLog) {
    start();
    // Written after the start, as a first start leaves no settings file. Only the teardown meets
    // the write protection.
    putFile(QStringLiteral("QOB.D00"), "[QOB]\r\n");
    ASSERT_EQ(chmod(QFile::encodeName(settingsPath()).constData(), 0444), 0);
    m_window.reset();
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_TRUE(m_system.boxes[0].text.contains(QStringLiteral("QOB.D00")));
    // Removing the atom comes after the failed write, so it is no longer reached. The log saved
    // below shows that its saving does not depend on that order.
    EXPECT_EQ(m_system.atoms.size(), 1u);
    const QStringList saved = loadLogFile(m_dir.filePath(QStringLiteral("QOB_Log.D00")));
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_EQ(saved.last(), stamped(" Log-Datei gespeichert (Form)"));
}

TEST_F(CleanerWindowTest, OptionHandlers) {
    TF_main& w = start();
    w.CB1->click();
    // The click has no lasting effect: slot 1 cannot be switched off, from here or from the
    // settings file.
    EXPECT_TRUE(w.CB1->isChecked());
    w.CB3->click();
    EXPECT_FALSE(w.E3->isEnabled());
    // Switching a slot off only locks its field. The length stays in it and is in force again when
    // the slot is switched on.
    EXPECT_EQ(w.E3->text(), QStringLiteral("13"));
    w.CB3->click();
    EXPECT_TRUE(w.E3->isEnabled());

    EXPECT_EQ(w.CB2->toolTip(),
              QStringLiteral("Bei 9 stelligen Artikelnummern werden die Leerzeichen entfernt."));
    // Puts the cursor behind the 9, so that inserting a 0 makes 90 and changes the text the way
    // typing would.
    w.E2->end(false);
    w.E2->insert(QStringLiteral("0"));
    EXPECT_EQ(w.E2->toolTip(),
              QStringLiteral("Bei 90 stelligen Artikelnummern werden die Leerzeichen entfernt."));
    EXPECT_EQ(w.CB2->toolTip(), w.E2->toolTip());
    w.E2->setText(QString());
    // An empty length is allowed and leaves two blanks side by side in the sentence.
    EXPECT_EQ(w.CB2->toolTip(),
              QStringLiteral("Bei  stelligen Artikelnummern werden die Leerzeichen entfernt."));

    w.E_Name->setText(QStringLiteral("Lager"));
    EXPECT_EQ(w.link().pcName(), QStringLiteral("Lager"));

    // Seconds become milliseconds and must fit an int: 2147483 gives 2147483000, just below
    // 2147483647, but 21474830 gives 21474830000. That row then expects the value of the row
    // before it, so the order of the rows matters. An empty field counts as 0 and raises no error.
    const struct {
        const char* typed;
        int interval;
        bool error;
    } retries[] = {{"", 0, false},
                   {"5", 5000, false},
                   {"2147483", 2147483000, false},
                   {"21474830", 2147483000, true},
                   {"0", 0, false}};
    for (const auto& r : retries) {
        // Boxes pile up in the fixture, so they are cleared for each row to be judged by its own.
        m_system.boxes.clear();
        w.E_reconnect->setText(QString::fromLatin1(r.typed));
        EXPECT_EQ(w.link().T_reconnect->interval(), r.interval) << r.typed;
        EXPECT_EQ(m_system.boxes.size(), r.error ? 1u : 0u) << r.typed;
    }
}

TEST_F(CleanerWindowTest, UnreadableLogFileIsNeverReplaced) {
    // A folder in the log file's place cannot be read, not even by root.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("QOB_Log.D00")));
    TF_main& w = start();
    ASSERT_EQ(m_system.boxes.size(), 1u);
    EXPECT_TRUE(m_system.boxes[0].text.startsWith(QStringLiteral("Datei ")));
    EXPECT_TRUE(w.cleaner().monitoring()) << "start-up goes on after the failure";
    // Saving from the menu fails as well and adds the second box, and the folder must still be
    // there afterwards.
    w.Speichern1->trigger();
    EXPECT_EQ(m_system.boxes.size(), 2u);
    EXPECT_TRUE(QFileInfo(m_dir.filePath(QStringLiteral("QOB_Log.D00"))).isDir());
}

TEST_F(CleanerWindowTest, LogMenuAndLoggingSwitch) {
    TF_main& w = start();
    newLines();
    w.CB_Log->click();
    // The notice about switching off is written although extended logging is then off. Both
    // notices appear whatever the new state is.
    EXPECT_EQ(newLines(), logLines({" Erweitertes Protokoll deaktiviert"}));
    EXPECT_FALSE(w.activityLog().extended());
    w.CB_Log->click();
    EXPECT_EQ(newLines(), logLines({" Erweitertes Protokoll aktiviert"}));

    w.Lschen1->trigger();
    w.Speichern1->trigger();
    // The view was cleared just before, so the file holds the notice alone. Saving replaces what
    // was in the file with the view's lines, the new notice included.
    EXPECT_EQ(fileBytes(QStringLiteral("QOB_Log.D00")),
              (kStamp + QStringLiteral(" Log-Datei gespeichert (User)\r\n")).toUtf8());
}

}  // namespace
