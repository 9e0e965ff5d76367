#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace varnhold::script {

// An editor page's psql variables, by name.
using Variables = QMap<QString, QString>;

// One reference replaced by the interpolation, so that server error
// positions can be mapped back to what the user wrote.
struct Substitution
{
    qint64 start = 0; // byte offset of the reference before interpolation
    qint64 oldLength = 0; // byte length of the reference
    qint64 newLength = 0; // byte length of what replaced it
};

struct VariableReference
{
    QString name;
    char quote = 0; // 0 for :name, '\'' for :'name', '"' for :"name"
};

// Carries out \set, \unset or \echo (text from the backslash on); false for
// any other command. Only \echo and a bare \set write `output`.
bool runMetaCommand(Variables &variables, const QByteArray &text, QString *output);

// Splits meta-command arguments the way psql does, with quotes and variable
// references resolved.
QStringList splitMetaArguments(const Variables &variables, QByteArrayView arguments);

// The value as an SQL literal; " E'...'" with its leading blank when it holds a
// backslash, so it reads the same whatever standard_conforming_strings says.
QString quoteLiteral(const QString &value);
QString quoteIdentifier(const QString &value);

// Reads one psql variable token (":name", ":'name'" or ":\"name\"").
VariableReference parseVariableReference(QByteArrayView token);

// Replaces the references of known variables in SQL text, outside quotes,
// comments, dollar quotes and function bodies. Appends one record per
// replacement and each unknown name once.
QByteArray interpolateVariables(const Variables &variables, const QByteArray &sql,
                                std::vector<Substitution> *substitutions, QStringList *missing);

// A byte position in interpolated text back to the text before interpolation;
// a position inside a replacement maps to the start of its reference.
qint64 mapPosition(qint64 position, const std::vector<Substitution> &substitutions);

// Bytes taken by the first `characters` code points of UTF-8 text: the
// server counts error positions in characters.
qint64 utf8BytesOfCharacters(const QByteArray &text, qint64 characters);

} // namespace varnhold::script
