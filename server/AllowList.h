#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

// Who may report: the IPv4 addresses and networks the setting Server_Allow names, comma-
// separated ("192.168.10.0/24, 10.1.2.3"). An empty setting lets everyone in, as before the
// setting existed; an entry that is neither an address nor a network lets nobody in, so
// that a typing error closes the door rather than opening it.
class AllowList {
public:
    // Everyone.
    AllowList() = default;
    // The entries of `text` that are neither an address nor a network go into `rejected`.
    static AllowList parse(const QString& text, QStringList& rejected);

    bool everyone() const { return m_everyone; }
    // `address` dotted, as the system tells a peer; an empty one (the system could not
    // tell) is allowed only when everyone is.
    bool allows(const QString& address) const;

private:
    struct Network {
        std::uint32_t address;
        std::uint32_t mask;
    };
    bool m_everyone = true;
    std::vector<Network> m_networks;
};

// Which turned-away addresses the log names: each once an hour, and no more than
// kMostNamed different ones within an hour, so that a scan from many addresses does not
// flood the log. Used by the accepting thread alone.
//
// Promise:
// 1. An address is named at most once within an hour of its naming.
// 2. While kMostNamed addresses were named within the last hour, no other is; the first
//    address left unnamed says so, once, until there is room again.
//
// Fields: m_named, by address, when it was last named, pruned of namings an hour old;
// m_saidFull, whether the log was told that no more are named.
class RefusalNotes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMostNamed = 100;
    enum class Say { Nothing, Address, NoMore };

    Say note(const QString& address, Clock::time_point now);
    void checkRepresentation() const;

private:
    std::map<QString, Clock::time_point> m_named;
    bool m_saidFull = false;
};
