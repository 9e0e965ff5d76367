#include "config/savefile.h"

namespace varnhold::config {

SaveFile::SaveFile(const QString &path)
    : m_file(path)
{ }

bool SaveFile::fail(const QString &why)
{
    if (m_error.isEmpty())
        m_error = why.isEmpty() ? m_file.errorString() : why;
    discard();
    return false;
}

bool SaveFile::open()
{
    // Binary: the caller's bytes are written as they are, line breaks included.
    m_open = m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (!m_open)
        return fail(m_file.errorString());
    return true;
}

bool SaveFile::write(QByteArrayView bytes)
{
    if (!m_open || !m_error.isEmpty())
        return false;
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = m_file.write(bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return fail(m_file.errorString());
        done += n;
    }
    return true;
}

bool SaveFile::commit()
{
    if (!m_open || !m_error.isEmpty())
        return false;
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString());
    m_open = false;
    if (!m_file.commit()) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

void SaveFile::discard()
{
    if (!m_open)
        return;
    m_open = false;
    // The commit after the cancel removes the new file at once instead of
    // when this object dies.
    m_file.cancelWriting();
    m_file.commit();
}

bool saveWholeFile(const QString &path, QByteArrayView bytes, QString *error)
{
    SaveFile file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace varnhold::config
