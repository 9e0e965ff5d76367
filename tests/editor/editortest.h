#pragma once

#include "results/qsci.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

// What the editor tests read back from Scintilla, and a way to hold the
// global thread pool so that an editor's answer arrives when a test says.
namespace varnhold::test {

using Ranges = QList<std::pair<long, long>>;

inline long send(const QsciScintillaBase &editor, unsigned int message, unsigned long w = 0, long l = 0)
{
    return editor.SendScintilla(message, w, l);
}

// Every run of an indicator as [start, end) byte ranges.
inline Ranges indicatorRanges(const QsciScintillaBase &editor, int indicator)
{
    Ranges ranges;
    const long length = send(editor, QsciScintillaBase::SCI_GETLENGTH);
    for (long p = 0; p < length;) {
        const long end = send(editor, QsciScintillaBase::SCI_INDICATOREND, indicator, p);
        if (send(editor, QsciScintillaBase::SCI_INDICATORVALUEAT, indicator, p))
            ranges.append({ p, end > p ? end : length });
        if (end <= p)
            break;
        p = end;
    }
    return ranges;
}

inline bool anySpanIndicator(const QsciScintillaBase &editor)
{
    for (int indicator = 10; indicator <= 20; ++indicator) {
        if (!indicatorRanges(editor, indicator).isEmpty())
            return true;
    }
    return false;
}

// Byte offset of the n-th (0-based) occurrence of a fragment.
inline long offsetOf(const QByteArray &text, const QByteArray &fragment, int occurrence = 0)
{
    qsizetype at = -1;
    for (int i = 0; i <= occurrence; ++i)
        at = text.indexOf(fragment, at + 1);
    return long(at);
}

// The middle of the character at a byte position, in viewport coordinates.
inline QPoint pointAt(const QsciScintillaBase &editor, long position)
{
    const int x = int(send(editor, QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, position));
    const int y = int(send(editor, QsciScintillaBase::SCI_POINTYFROMPOSITION, 0, position));
    const int height = int(send(editor, QsciScintillaBase::SCI_TEXTHEIGHT, 0));
    return { x + 2, y + height / 2 };
}

// Occupies every thread of the global pool until release(), so tasks the
// editor starts meanwhile wait in the queue.
class PoolBlocker
{
public:
    PoolBlocker()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        m_count = pool->maxThreadCount();
        for (int i = 0; i < m_count; ++i) {
            (void)QtConcurrent::run(pool, [this] {
                m_started.release();
                m_gate.acquire();
            });
        }
        m_started.acquire(m_count);
    }
    ~PoolBlocker() { release(); }
    PoolBlocker(const PoolBlocker &) = delete;
    PoolBlocker &operator=(const PoolBlocker &) = delete;

    // Lets the queued tasks run and waits until they are done.
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_gate.release(m_count);
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    QSemaphore m_started;
    QSemaphore m_gate;
    int m_count = 0;
    bool m_released = false;
};

} // namespace varnhold::test
