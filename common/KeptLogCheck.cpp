/*
 * Compares the log's members with one another under its lock, from memory alone: the file itself
 * is not read, so a change made to it from outside goes unnoticed here. The first disagreement
 * ends the check with an exception. The debug hook runs the same check and takes the same
 * non-recursive mutex, so a command must release the lock before calling it.
 */
#include "common/KeptLog.h"

#include <stdexcept>
#include <string>

// The kept log's representation, checked.

void KeptLog::checkRepresentation() const {
    const std::lock_guard held(m_mutex);
    const auto fail = [](const char* what) {
        throw std::logic_error(std::string("KeptLog: ") + what);
    };
    if (m_state.size() != m_view.size()) {
        fail("the view and its states differ in length");
    }
    // Each line counts one character more than its text, so an empty line still uses up room: "ab"
    // and "" make 3 + 1 = 4.
    qsizetype characters = 0;
    for (const QString& line : m_view) {
        characters += line.size() + 1;
    }
    if (characters != m_viewCharacters) {
        fail("the view's length is not its lines'");
    }
    const auto known = [](char state) {
        return state == kWaiting || state == kInFile || state == kOld;
    };
    if (!std::all_of(m_state.begin(), m_state.end(), known) ||
        !std::all_of(m_spilled.begin(), m_spilled.end(),
                     [&](const Spilled& spilled) { return known(spilled.state); })) {
        fail("a state that is none of the three");
    }
    // Old lines may stand among the written ones: with states "ofw" a count of 2 passes, 3 fails.
    if (m_written < 0 || m_written > m_view.size() || m_state.left(m_written).contains(kWaiting)) {
        fail("a line counted as written waits for the file");
    }
    if (m_headBegin < 0 || m_headBegin > m_headEnd) {
        fail("the head ends before it begins");
    }
    if (!m_fileKnown && (m_fileSize != 0 || m_headEnd != 0 || m_closeOpenLine)) {
        fail("a file described that is not known");
    }
    // An open last line counts its coming line break: with 10 bytes in the file the head may end
    // at 12.
    if (m_fileKnown && (m_headEnd > fileEnd() || m_lastBytes.size() > kLastBytes)) {
        fail("the head or the end beyond the file");
    }
    if (m_appendsKnown && m_writtenSince.size() > std::min(m_fileSize, kWrittenSince)) {
        fail("appends since the file was checked beyond the file");
    }
    if (m_unread && m_fileKnown) {
        fail("a file unread and known");
    }
    if (!m_untold.isEmpty() || m_receivedInOldFile > m_received.size()) {
        fail("lines untold between commands, or more in the old file than received");
    }
    // Other threads' lines may wait for the lock this check holds; none of them is written.
    const std::lock_guard arrivals(m_arrivalsLock);
    if (!m_group.empty() || std::any_of(m_arrivals.begin(), m_arrivals.end(),
                                        [](const Arrival* arrival) { return arrival->done; })) {
        fail("received lines written but still on their way, or a writer's lines left over");
    }
}

// Debug builds check the representation after every command.
void KeptLog::assertRepresentation() const {
#ifndef NDEBUG
    checkRepresentation();
#endif
}
