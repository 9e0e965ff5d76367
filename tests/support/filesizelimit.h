#pragma once

#include <QDir>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace varnhold::test {

// While it lives, files of this process grow no further than the limit, as on
// a full disk: a write beyond it is cut short or fails, and raises no signal.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (getrlimit(RLIMIT_FSIZE, &m_before) != 0)
            return;
        rlimit small = m_before;
        small.rlim_cur = bytes;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        m_set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return m_set; }

private:
    rlimit m_before {};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};

// What the system says of a write beyond the limit.
inline QString fileTooLarge()
{
    return QString::fromLocal8Bit(std::strerror(EFBIG));
}

// The files in a folder, hidden ones included: after a write that failed,
// the old file alone, without a half-written one beside it.
inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace varnhold::test
