#pragma once

#include "language/tokenizer.h"
#include "results/qsci.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QFont>
#include <QString>

#include <vector>

namespace varnhold {

// Colours and folds the SQL editor's text with the project's own tokenizer,
// line by line: each line resumes from the scan state kept in the previous
// line's Scintilla line state, so an edit restyles only until that state
// settles again.
class SqlLexer : public QsciLexerCustom
{
    Q_OBJECT

public:
    enum Style {
        Default = 0,
        Comment = 1,
        Keyword = 2,
        UnreservedKeyword = 3,
        Type = 4,
        Identifier = 5,
        QuotedIdentifier = 6,
        String = 7,
        DollarQuote = 8,
        DollarQuotedString = 9,
        Number = 10,
        Operator = 11,
        Punctuation = 12,
        Parameter = 13,
        PsqlVariable = 14,
        PsqlCommand = 15,
        Unknown = 16,
    };

    explicit SqlLexer(QObject *parent = nullptr);

    const char *language() const override;
    QString description(int style) const override;
    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;
    QColor defaultPaper(int style) const override;
    const char *wordCharacters() const override;
    int braceStyle() const override;
    void styleText(int start, int end) override;

    bool isDark() const { return m_dark; }
    // Reads the palette again; the editor then sets the lexer on itself again
    // so that every style takes the new colours.
    void updateDarkFlag();

    static QColor styleColor(int style, bool dark);
    static int styleOf(const sql::Token &token, QByteArrayView word, bool afterDot);
    static int encodeLineState(const sql::ScanState &state);
    static sql::ScanState decodeLineState(int state);
    // The nesting depth after the line, from the depth before it.
    static int computeFoldLevel(const std::vector<sql::Token> &tokens, QByteArrayView line, int depth,
                                const sql::ScanState &stateAtLineStart);
    // Dollar-quote tags shared by every lexer of the process, so that a line
    // state stays one int; 0 stands for the empty tag and for a full table.
    static int tagIndex(const QByteArray &tag);
    static QByteArray tagAt(int index);

private:
    void refreshStyles();

    bool m_dark = false;
};

} // namespace varnhold
