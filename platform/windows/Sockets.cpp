/*
 * Gives the program's portable socket functions over Winsock, for IPv4 only. Handles cross as
 * Socket and are turned to SOCKET and back at each call; failures come back as return values, with
 * Winsock's own error codes sorted by the predicates. What makes a first socket or resolves a name
 * starts Winsock before anything else. A connection without blocking goes from tcpSocket through
 * connect and poll to pendingError, and Wake gives poll a socket by which another thread can end
 * its wait.
 */
#include "platform/Sockets.h"

#include <utility>

// After Qt's headers: windows.h defines many plain names as macros.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform::net {

namespace {

SOCKET native(Socket socket) {
    return static_cast<SOCKET>(socket);
}

Socket ours(SOCKET socket) {
    return socket == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(socket);
}

// Winsock serves a process only after it was started, once.
bool started() {
    // Initialised once even when several threads come first together; the result is kept, so a
    // failed start is not tried again.
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

void setBlocking(SOCKET socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
}

SOCKET datagramSocket() {
    return WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

const int timedOut = WSAETIMEDOUT;
const int tooManyOpen = WSAEMFILE;

// Winsock keeps the code per thread: read it on the thread of the failed call, before another
// socket call replaces it.
int lastError() {
    return WSAGetLastError();
}

bool isInterrupted(int error) {
    return error == WSAEINTR;
}

bool isWouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}

// A connect on a socket that does not block reports WSAEWOULDBLOCK here, where POSIX says "in
// progress"; both mean that poll and pendingError will tell the outcome.
bool isInProgress(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

bool isShortage(int error) {
    return error == WSAEMFILE || error == WSAENOBUFS || error == ERROR_NOT_ENOUGH_MEMORY;
}

bool isOutOfDescriptors(int error) {
    return error == WSAEMFILE;
}

Socket tcpSocket(bool blocking) {
    if (!started()) {
        return kNoSocket;
    }
    // Not inherited: a child process holding the handle would keep the connection or the port open
    // after we closed ours.
    const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket != INVALID_SOCKET && !blocking) {
        setBlocking(socket, false);
    }
    return ours(socket);
}

void close(Socket socket) {
    if (socket != kNoSocket) {
        closesocket(native(socket));
    }
}

// False when either step fails; the socket stays open then and is still the caller's to close.
bool listenOn(Socket socket, std::uint16_t port, int queue) {
    // SO_REUSEADDR would let another program take a port we listen on, and us take
    // another's: here a port waiting after the last run is bound again without it.
    const BOOL on = TRUE;
    setsockopt(native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(native(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           listen(native(socket), queue) == 0;
}

Socket accept(Socket listener) {
    const SOCKET socket = ::accept(native(listener), nullptr, nullptr);
    // A connection takes the listener's mode here; it is served blocking.
    if (socket != INVALID_SOCKET) {
        setBlocking(socket, true);
    }
    return ours(socket);
}

QString peerAddress(Socket socket) {
    sockaddr_in peer{};
    int size = sizeof peer;
    if (getpeername(native(socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET) {
        return {};
    }
    // In host order the first part is the highest byte: 0x7F000001 gives 127, 0, 0 and 1.
    const unsigned long address = ntohl(peer.sin_addr.s_addr);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// Turns off the gathering of small writes, which would hold a short message back until earlier
// data is acknowledged.
void sendAtOnce(Socket socket) {
    const BOOL on = TRUE;
    setsockopt(native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

// The address is in network byte order, as resolve returns it, the port in host order. Returns 0
// or the error code itself, so that the caller need not ask lastError.
int connect(Socket socket, std::uint32_t address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    return ::connect(native(socket), reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0
               ? 0
               : WSAGetLastError();
}

// Reading SO_ERROR also clears it, so a second call no longer tells of the same failure.
int pendingError(Socket socket) {
    int error = 0;
    int size = sizeof error;
    getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    return error;
}

void shutdownSending(Socket socket) {
    shutdown(native(socket), SD_SEND);
}

void shutdownBoth(Socket socket) {
    shutdown(native(socket), SD_BOTH);
    // A shutdown does not end a read another thread waits in; cancelling it does.
    CancelIoEx(reinterpret_cast<HANDLE>(native(socket)), nullptr);
}

// Winsock takes an int, so one call passes on at most 1 << 30 bytes. The result may be less than
// size: the caller sends the rest.
qint64 send(Socket socket, const char* bytes, qint64 size) {
    const int sent =
        ::send(native(socket), bytes, static_cast<int>(std::min<qint64>(size, 1 << 30)), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

// 0 means that the peer has ended its sending, -1 that the call failed.
qint64 receive(Socket socket, char* buffer, qint64 size) {
    const int got =
        recv(native(socket), buffer, static_cast<int>(std::min<qint64>(size, 1 << 30)), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

int poll(Wait* waits, int count, int timeoutMs) {
    // select, not WSAPoll: WSAPoll does not tell of a connection that failed.
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (int i = 0; i < count; ++i) {
        if ((waits[i].events & kReadable) != 0) {
            FD_SET(native(waits[i].socket), &readable);
        }
        if ((waits[i].events & kWritable) != 0) {
            // Winsock reports a failed connect among the exceptions, not as writable, so whoever
            // waits to write is entered in both sets.
            FD_SET(native(waits[i].socket), &writable);
            FD_SET(native(waits[i].socket), &failed);
        }
    }
    // Seconds and microseconds: 2500 ms become 2 and 500000. A negative timeout passes no timeval
    // and waits without end.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &timeout);
    if (ready == SOCKET_ERROR) {
        return -1;
    }
    int found = 0;
    for (int i = 0; i < count; ++i) {
        const SOCKET socket = native(waits[i].socket);
        // select has left only the ready sockets in the sets. A failed connect counts as
        // kWritable, so the caller wakes and learns the reason from pendingError.
        waits[i].ready = (FD_ISSET(socket, &readable) ? kReadable : 0) |
                         (FD_ISSET(socket, &writable) || FD_ISSET(socket, &failed) ? kWritable : 0);
        found += waits[i].ready != 0 ? 1 : 0;
    }
    return found;
}

std::optional<std::uint32_t> resolve(const QString& host, QString& failure) {
    if (!started()) {
        failure = QStringLiteral("Winsock");
        return std::nullopt;
    }
    in_addr address{};
    const std::wstring name = host.toStdWString();
    // A dotted address needs no lookup; anything else goes to the system's resolver.
    if (InetPtonW(AF_INET, name.c_str(), &address) == 1) {
        return address.s_addr;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const int error = GetAddrInfoW(name.c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        failure = QString::fromWCharArray(gai_strerrorW(error)).trimmed();
        return std::nullopt;
    }
    // Only the first address found is used, copied before the list that holds it is freed.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    FreeAddrInfoW(found);
    return address.s_addr;
}

// Two datagram sockets on the loopback, the second sending to the first: select waits on
// sockets only, where POSIX has a pipe.
bool Wake::open() {
    if (!started()) {
        return false;
    }
    const SOCKET reader = datagramSocket();
    const SOCKET writer = datagramSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    // Bound to port 0, the reader gets a free port from the system; getsockname writes it into
    // address, which the writer then connects to.
    if (reader == INVALID_SOCKET || writer == INVALID_SOCKET ||
        bind(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(reader, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(reader);
        closesocket(writer);
        return false;
    }
    // drain relies on a reader that does not block to find its end, and notify must not hold up
    // its caller.
    setBlocking(reader, false);
    setBlocking(writer, false);
    m_read = ours(reader);
    m_write = ours(writer);
    return true;
}

// Both members are kNoSocket afterwards, which net::close passes over, so closing twice does
// nothing more.
void Wake::close() {
    net::close(std::exchange(m_read, kNoSocket));
    net::close(std::exchange(m_write, kNoSocket));
}

void Wake::notify() {
    const char byte = 1;
    ::send(native(m_write), &byte, 1, 0);
}

// Takes one datagram a turn until none is left and recv fails, so many notifications end in a
// single wake-up.
void Wake::drain() {
    char bytes[64];
    while (recv(native(m_read), bytes, sizeof bytes, 0) > 0) {
    }
}

int connectionsWithinLimit() {
    // No descriptor table to run out of: each connection's thread and its socket's
    // buffers are the cost, and this many stay well within a workstation's memory.
    return 1 << 14;
}

// With no descriptor table to run out of, none is held back, and closeReserve has nothing to give
// up.
std::intptr_t openReserve() {
    return 0;
}

void closeReserve(std::intptr_t) {}

}  // namespace platform::net
