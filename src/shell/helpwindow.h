#pragma once

#include <QString>
#include <QTextBrowser>
#include <QWidget>

class QAction;
class QHelpEngine;
class QLineEdit;
class QTabWidget;
class QUrl;

namespace varnhold {

// Shows the pages of the manual: it reads what a page links to (style
// sheets, images, other pages) out of the compressed help file.
class HelpBrowser : public QTextBrowser
{
public:
    explicit HelpBrowser(QHelpEngine *engine, QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &name) override;

private:
    QHelpEngine *m_engine = nullptr;
};

// The manual's own top-level window: contents, index and full-text search
// beside the page. It deletes itself when closed.
class HelpWindow : public QWidget
{
    Q_OBJECT

public:
    explicit HelpWindow(const QString &collectionFile);

    // Puts the manual into the collection (again, when it moved) and rebuilds
    // the search index; false when the collection or the file cannot be used.
    bool registerDocumentation(const QString &documentationFile);
    // The page of the keyword, else the page of that name, else "index".
    void showTopic(const QString &keyword);
    bool showPage(const QString &name);
    // Manual pages here; anything else in the desktop's own program.
    void openUrl(const QUrl &url);

    QHelpEngine *engine() const { return m_engine; }
    QTabWidget *sideTabs() const { return m_sideTabs; }
    QLineEdit *searchLine() const { return m_searchLine; }
    HelpBrowser *browser() const { return m_browser; }
    QAction *backAction() const { return m_backAction; }
    QAction *forwardAction() const { return m_forwardAction; }
    QAction *contentsAction() const { return m_contentsAction; }

private:
    QHelpEngine *m_engine = nullptr;
    QTabWidget *m_sideTabs = nullptr;
    QLineEdit *m_searchLine = nullptr;
    HelpBrowser *m_browser = nullptr;
    QAction *m_backAction = nullptr;
    QAction *m_forwardAction = nullptr;
    QAction *m_contentsAction = nullptr;
};

// The first "varnhold.qch" found beside the program, in the data folders, or
// in the usual install places; empty when there is none.
QString findHelpFile();

// Shows the manual at the topic in the program's one help window; false when
// there is no usable manual, so the caller can offer the web pages instead.
bool showHelp(const QString &topic);

// The help window while one is open, else null.
HelpWindow *helpWindow();

} // namespace varnhold
