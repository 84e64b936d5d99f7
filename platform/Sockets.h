#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// IPv4 TCP sockets as both programs use them, over the system's own socket calls.
// Failures are the system's error codes (lastError()), which Platform::errorText turns
// into the system's text.
namespace platform::net {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

int lastError();
bool isInterrupted(int error);
bool isWouldBlock(int error);
// A connection under way on a socket that does not block.
bool isInProgress(int error);
// The process or the system has no descriptor, buffer or memory left for a connection.
bool isShortage(int error);
bool isOutOfDescriptors(int error);
extern const int timedOut;
extern const int tooManyOpen;

// A socket that no child process inherits.
Socket tcpSocket(bool blocking);
void close(Socket socket);
// Listens on `port` of every local IPv4 address. A port left waiting by the last run may
// be bound again; one another program listens on may not.
bool listenOn(Socket socket, std::uint16_t port, int queue);
// The connection blocks, whatever the listener's mode.
Socket accept(Socket listener);
// The peer's IPv4 address, dotted ("10.0.0.5"); empty when the system cannot tell it.
QString peerAddress(Socket socket);
// Each line goes out at once.
void sendAtOnce(Socket socket);
// 0, or the error; isInProgress for a socket that does not block.
int connect(Socket socket, std::uint32_t address, std::uint16_t port);
// The error a connection under way ended with, or 0.
int pendingError(Socket socket);
void shutdownSending(Socket socket);
// Wakes whatever waits on the socket in another thread.
void shutdownBoth(Socket socket);
// Neither call ever ends the program for a peer that has gone; -1 with lastError().
// receive waits for bytes only on a socket that blocks.
qint64 send(Socket socket, const char* bytes, qint64 size);
qint64 receive(Socket socket, char* buffer, qint64 size);

enum Events { kReadable = 1, kWritable = 2 };
// `ready` is which of the `events` asked for came about; a socket that failed is ready
// for each of them, and the next call on it says what happened.
struct Wait {
    Socket socket;
    int events;
    int ready = 0;
};
// The number of sockets ready, 0 after `timeoutMs` (-1: none), -1 with lastError().
int poll(Wait* waits, int count, int timeoutMs);

// An address in network byte order: a dotted one as it is, a name looked up. Without one,
// the resolver's text.
std::optional<std::uint32_t> resolve(const QString& host, QString& failure);

// A socket a poll can wait on to be woken from other threads.
class Wake {
public:
    Wake() = default;
    ~Wake() { close(); }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    bool open();
    void close();
    Socket socket() const { return m_read; }
    // Any thread.
    void notify();
    void drain();

private:
    // The end a poll waits on, and the one notify writes to.
    Socket m_read = kNoSocket;
    Socket m_write = kNoSocket;
};

// How many connections a server may hold, well below what the process may open, with
// room for everything else it opens (its files, the display, a thread's wake-ups):
// running out ends a program in places it cannot guard, deep in its libraries.
int connectionsWithinLimit();
// A descriptor held in reserve for the moment the table is full: given up to accept and
// close a waiting connection, then taken again. kNoSocket when none could be opened.
std::intptr_t openReserve();
void closeReserve(std::intptr_t reserve);

}  // namespace platform::net
