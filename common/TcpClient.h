#pragma once

#include <QString>
#include <atomic>

#include "common/ReportLine.h"
#include "platform/Sockets.h"

// One TCP connection to a report server over IPv4, written and read a line at a time.
// All calls block the calling thread, each for a bounded time except the name lookup.
class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    QString Host;
    int Port = 0;
    int ConnectTimeout = 0;   // ms for the TCP connection, after the name lookup
    int ReadTimeout = 10000;  // ms to wait for a line
    // Set from another thread, ends any wait of this client within a tenth of a second
    // with a failure; the name lookup alone is not ended by it.
    const std::atomic<bool>* Cancel = nullptr;

    // A dotted address is used as it is, any other text is looked up; a failure closes
    // whatever was opened.
    void Connect();
    // Takes in, without waiting, what the server has sent. A connection the server has
    // closed is closed here too and counts as gone, whatever it left unread: a server
    // that sent more than its answer and closed would otherwise look alive for ever.
    // A reset connection fails with the network error.
    bool Connected();
    // Shuts the connection down and closes it.
    void Disconnect();
    // Closes whatever is open without a word to anybody.
    void Close();

    void WriteLn(const QString& line);
    // Bytes as they go on the wire, a line's CR LF included.
    void WriteBytes(const QByteArray& bytes);
    // A line within ReadTimeout, or a failure: closed connection, network error, a line
    // over the length limit, or no line in time (the connection is closed then).
    QString ReadLn();

private:
    bool fillBuffer(int timeoutMs);
    int wait(platform::net::Wait& wait, int timeoutMs);
    void closeSocket();
    void closeAfterFailure();

    platform::net::Socket m_socket = platform::net::kNoSocket;
    LineBuffer m_input;
};
