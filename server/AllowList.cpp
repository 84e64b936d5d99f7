/*
 * Turns a comma-separated setting into address and mask pairs, checks a peer's dotted address
 * against them, and separately limits which refused addresses are worth a log line. Parsing does
 * the work once, so that a check costs one AND and one comparison per network. The limiter shares
 * no state with the list.
 */
#include "server/AllowList.h"

#include <optional>
#include <stdexcept>

namespace {

// One to three decimal digits, nothing before or after, at most `most`.
std::optional<std::uint32_t> decimal(QStringView text, std::uint32_t most) {
    // The length is checked before the arithmetic: three digits make at most 999, so the value
    // cannot overflow.
    if (text.isEmpty() || text.size() > 3) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= most ? std::optional(value) : std::nullopt;
}

// "a.b.c.d" with each part 0 to 255.
std::optional<std::uint32_t> parseAddress(QStringView text) {
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t address = 0;
    for (const QStringView part : parts) {
        const std::optional<std::uint32_t> value = decimal(part, 255);
        if (!value) {
            return std::nullopt;
        }
        address = (address << 8) | *value;
    }
    return address;
}

}  // namespace

AllowList AllowList::parse(const QString& text, QStringList& rejected) {
    AllowList list;
    for (const QString& raw : text.split(u',')) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) {
            continue;
        }
        // Cleared before the entry is checked: a setting of bad entries alone ends with no
        // networks and admits nobody.
        list.m_everyone = false;
        const qsizetype slash = entry.indexOf(u'/');
        const std::optional<std::uint32_t> address = parseAddress(QStringView(entry).left(slash));
        const std::optional<std::uint32_t> bits =
            slash < 0 ? std::optional<std::uint32_t>(32)
                      : decimal(QStringView(entry).mid(slash + 1), 32);
        if (!address || !bits) {
            rejected.append(entry);
            continue;
        }
        const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
        list.m_networks.push_back({*address & mask, mask});
    }
    return list;
}

bool AllowList::allows(const QString& address) const {
    if (m_everyone) {
        return true;
    }
    const std::optional<std::uint32_t> peer = parseAddress(address);
    if (!peer) {
        return false;
    }
    for (const Network& network : m_networks) {
        if ((*peer & network.mask) == network.address) {
            return true;
        }
    }
    return false;
}

RefusalNotes::Say RefusalNotes::note(const QString& address, Clock::time_point now) {
    for (auto it = m_named.begin(); it != m_named.end();) {
        // Pruning comes first, so that the size below counts the last hour only. A repeat does not
        // renew the time: an address that keeps trying is named again after an hour.
        it = now - it->second >= std::chrono::hours(1) ? m_named.erase(it) : std::next(it);
    }
    if (m_named.size() < kMostNamed) {
        m_saidFull = false;
    }
    Say say = Say::Nothing;
    if (m_named.contains(address)) {
        // Named within the hour.
    } else if (m_named.size() < kMostNamed) {
        m_named.emplace(address, now);
        say = Say::Address;
    } else if (!m_saidFull) {
        m_saidFull = true;
        say = Say::NoMore;
    }
#ifndef NDEBUG
    checkRepresentation();
#endif
    return say;
}

void RefusalNotes::checkRepresentation() const {
    if (m_named.size() > kMostNamed) {
        throw std::logic_error("RefusalNotes: more addresses named than allowed");
    }
    // Holds because only pruning shrinks the map, and note() clears the flag right after it.
    if (m_saidFull && m_named.size() < kMostNamed) {
        throw std::logic_error("RefusalNotes: said full while there is room");
    }
}
