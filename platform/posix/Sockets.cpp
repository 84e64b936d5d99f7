/*
 * Carries IPv4 TCP over the POSIX socket calls, with a pipe that can wake a waiting poll. Most
 * calls leave their error in errno, so lastError must be asked before another system call
 * overwrites it; connect and pendingError hand the code back themselves. A non-blocking connection
 * goes from tcpSocket through connect and poll to pendingError, which tells how it ended. The
 * descriptor limit also yields a bound on how many connections to hold.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace platform::net {

namespace {

int fd(Socket socket) {
    return static_cast<int>(socket);
}

}  // namespace

const int timedOut = ETIMEDOUT;
const int tooManyOpen = EMFILE;

int lastError() {
    return errno;
}

bool isInterrupted(int error) {
    return error == EINTR;
}

bool isWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool isInProgress(int error) {
    return error == EINPROGRESS;
}

// Wider than isOutOfDescriptors: lack of buffers or memory counts here too, which closing a
// descriptor need not cure.
bool isShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool isOutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

Socket tcpSocket(bool blocking) {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
}

void close(Socket socket) {
    // A negative value, as a failed tcpSocket or accept returns, is passed over.
    if (socket >= 0) {
        ::close(fd(socket));
    }
}

bool listenOn(Socket socket, std::uint16_t port, int queue) {
    // Lets the port be bound again while connections of an earlier listener linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(fd(socket), queue) == 0;
}

Socket accept(Socket listener) {
    // The new socket blocks even when the listener does not: accept4 takes the mode from its flags
    // alone.
    return ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
}

QString peerAddress(Socket socket) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    char text[INET_ADDRSTRLEN] = {};
    if (::getpeername(fd(socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET ||
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
        return {};
    }
    return QString::fromLatin1(text);
}

void sendAtOnce(Socket socket) {
    const int on = 1;
    ::setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connect(Socket socket, std::uint32_t address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // The address is already in network byte order, as resolve returns it; only the port needs
    // turning.
    peer.sin_addr.s_addr = address;
    // On a non-blocking socket EINPROGRESS is the usual answer, not a failure: the socket turns
    // writable once the attempt has ended.
    return ::connect(fd(socket), reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 ? 0 : errno;
}

int pendingError(Socket socket) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &error, &size);
    // Reading SO_ERROR also clears it, so a second call no longer reports the same failure.
    return error;
}

void shutdownSending(Socket socket) {
    ::shutdown(fd(socket), SHUT_WR);
}

void shutdownBoth(Socket socket) {
    ::shutdown(fd(socket), SHUT_RDWR);
}

qint64 send(Socket socket, const char* bytes, qint64 size) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that ends
    // the process. Fewer bytes than asked may be taken.
    return ::send(fd(socket), bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
}

qint64 receive(Socket socket, char* buffer, qint64 size) {
    // 0 means the peer has finished sending, -1 an error.
    return ::recv(fd(socket), buffer, static_cast<size_t>(size), 0);
}

int poll(Wait* waits, int count, int timeoutMs) {
    std::vector<pollfd> fds(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        fds[i] = {fd(waits[i].socket),
                  static_cast<short>(((waits[i].events & kReadable) != 0 ? POLLIN : 0) |
                                     ((waits[i].events & kWritable) != 0 ? POLLOUT : 0)),
                  0};
    }
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(count), timeoutMs);
    for (int i = 0; i < count; ++i) {
        // A failed or hung-up socket is ready either way: the next call says what happened.
        const short events = fds[i].revents;
        const bool failed = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        // The mask keeps out what was not asked for: a hang-up on a socket waiting only for
        // kReadable sets both bits, and kReadable alone remains.
        waits[i].ready = (((events & POLLIN) != 0 || failed ? kReadable : 0) |
                          ((events & POLLOUT) != 0 || failed ? kWritable : 0)) &
                         waits[i].events;
    }
    return ready;
}

std::optional<std::uint32_t> resolve(const QString& host, QString& failure) {
    in_addr address{};
    const QByteArray name = host.toUtf8();
    // A dotted address is taken as it stands, without a lookup.
    if (inet_pton(AF_INET, name.constData(), &address) == 1) {
        return address.s_addr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        failure = QString::fromLocal8Bit(gai_strerror(error));
        return std::nullopt;
    }
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address.s_addr;
}

bool Wake::open() {
    int ends[2];
    // Both ends must be non-blocking: drain reads until the pipe is empty, and notify must not
    // wait on a full one.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    m_read = ends[0];
    m_write = ends[1];
    return true;
}

void Wake::close() {
    net::close(std::exchange(m_read, kNoSocket));
    net::close(std::exchange(m_write, kNoSocket));
}

void Wake::notify() {
    const char byte = 1;
    // A write refused because the pipe is full loses nothing, since the bytes already there keep
    // the read end readable.
    [[maybe_unused]] const ssize_t written = ::write(fd(m_write), &byte, 1);
}

void Wake::drain() {
    char bytes[64];
    while (::read(fd(m_read), bytes, sizeof bytes) > 0) {
    }
}

int connectionsWithinLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 20;
    }
    // Capped before the cast so that a huge limit fits an int.
    const auto descriptors = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 24));
    // Leaves 64 descriptors and a sixteenth of the limit for other uses: 1024 gives 1024 - 64 - 64
    // = 896. A limit of 64 would give -4, hence the floor of 1.
    return std::max(1, descriptors - 64 - descriptors / 16);
}

std::intptr_t openReserve() {
    // Occupies one descriptor until closeReserve frees it for another call.
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void closeReserve(std::intptr_t reserve) {
    if (reserve >= 0) {
        ::close(static_cast<int>(reserve));
    }
}

}  // namespace platform::net
