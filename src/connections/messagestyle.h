#pragma once

#include <QLatin1String>
#include <QString>

class QLabel;
class QWidget;

// How the interface writes its error and success messages: one colour for
// each, and labels that show server text as written.
namespace varnhold {

inline constexpr QLatin1String errorColor("#c62828");
inline constexpr QLatin1String successColor("#2e7d32");

// Style sheets of a label or line edit whose text is an error or a success.
QString errorStyleSheet();
QString successStyleSheet();

// Server texts and SQL may look like markup; a label must never read them so.
QLabel *plainLabel(QWidget *parent, const char *objectName = nullptr);

} // namespace varnhold
