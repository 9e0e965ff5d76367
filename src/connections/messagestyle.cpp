#include "connections/messagestyle.h"

#include <QLabel>

namespace varnhold {

QString errorStyleSheet()
{
    return QLatin1String("color: %1;").arg(errorColor);
}

QString successStyleSheet()
{
    return QLatin1String("color: %1;").arg(successColor);
}

QLabel *plainLabel(QWidget *parent, const char *objectName)
{
    auto *label = new QLabel(parent);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace varnhold
