#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace platform {

// Named entries shared by every program of the user's login session, one file each in
// a folder of the session. Each file names the process that added it; an entry whose
// process has ended counts as absent, so a crashed program does not block later starts.
class SessionAtoms {
public:
    // folder: where the entries live; it is created (private to the user) when missing.
    explicit SessionAtoms(QString folder);

    // The folder of this login session: under $XDG_RUNTIME_DIR when that folder is the
    // user's alone, else in the user's cache folder.
    static QString defaultFolder();

    std::uint16_t find(const QString& name) const;
    // Adds the entry for this process unless another running process holds it: then
    // nothing. 0 when the folder cannot be used.
    std::optional<std::uint16_t> claim(const QString& name);
    // Removes an entry this process added.
    void remove(std::uint16_t atom);

    static std::uint16_t numberOf(const QString& name);

private:
    QString entryPath(const QString& name) const;
    bool prepareFolder() const;

    QString m_folder;
    std::map<std::uint16_t, QString> m_added;
};

}  // namespace platform
