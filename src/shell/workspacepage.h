#pragma once

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QWidget>

namespace varnhold {

// The widget base of every work page. The shell knows a page only through
// these three questions and the signal, and tells the page classes apart with
// qobject_cast.
class WorkspacePage : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    ~WorkspacePage() override;

    // Text of the page's tab, and the title of a detached window showing it.
    virtual QString title() const = 0;
    // Colour of the dot on the page's tab; invalid for none.
    virtual QColor tabColor() const;
    // Asked before the page closes; the page may talk to the user first.
    virtual bool canClose();

Q_SIGNALS:
    // The title, the tool tip or the tab colour may have changed.
    void titleChanged();
};

} // namespace varnhold

Q_DECLARE_METATYPE(varnhold::WorkspacePage *)
