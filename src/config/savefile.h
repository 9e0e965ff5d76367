#pragma once

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

namespace varnhold::config {

// A file that is replaced only by a complete new one: written beside the old
// file and put in its place by commit once every byte was taken. A full disk
// takes part of a write without an error, and a buffered save file would
// commit that part, so the bytes go out unbuffered and the rest is offered
// again until the disk takes it or says why not. A failure keeps the old file
// byte for byte and leaves the reason in errorString.
class SaveFile
{
public:
    explicit SaveFile(const QString &path);
    // Without a commit, the old file stays and the new one is gone.
    ~SaveFile() = default;
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;

    // Starts the new file; false (with the reason) when it cannot be made.
    bool open();
    // Appends the bytes; false once any write failed, and every later write
    // and the commit then fail too.
    bool write(QByteArrayView bytes);
    // Replaces the old file by the new one, when all writes went through.
    bool commit();
    // Drops the new file; the old one stays.
    void discard();

    QString errorString() const { return m_error; }

private:
    bool fail(const QString &why);

    QSaveFile m_file;
    QString m_error;
    bool m_open = false;
};

// The bytes as the whole new file at path. On failure the old file stays,
// and the reason goes to error when given.
bool saveWholeFile(const QString &path, QByteArrayView bytes, QString *error = nullptr);

} // namespace varnhold::config
