#pragma once

#include <QApplication>
#include <QInputDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace varnhold::test {

// Watches for modal dialogs from the event loop and hands each new one to
// answer; runs until it is destroyed. Modal dialogs run their own event loop,
// so a test can only answer them from a timer like this one.
class ModalWatcher : public QObject
{
public:
    explicit ModalWatcher(std::function<void(QWidget *)> answer)
        : m_answer(std::move(answer))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal == m_current)
                return;
            m_current = modal;
            m_answer(modal);
        });
        m_timer.start();
    }

private:
    std::function<void(QWidget *)> m_answer;
    QPointer<QWidget> m_current;
    QTimer m_timer;
};

// Types the password into every prompt that comes and counts the prompts.
inline std::unique_ptr<ModalWatcher> typePassword(const QString &password, int *prompts)
{
    return std::make_unique<ModalWatcher>([password, prompts](QWidget *modal) {
        auto *prompt = qobject_cast<QInputDialog *>(modal);
        if (!prompt)
            return;
        ++*prompts;
        prompt->setTextValue(password);
        prompt->accept();
    });
}

} // namespace varnhold::test
