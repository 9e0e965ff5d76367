// Writes what the language services answer over every regression script, one
// line per answer with a digest of its contents, so that two builds of the
// library (before and after a change that must not change any answer) can be
// compared with diff. scripts/compare-language builds it in both trees.
//
// The catalog is the test server's own (pg_catalog, information_schema) with
// 20,000 relations of 20 columns added in memory, so that the look-ups run
// over a catalog of real size.
#include "language/completion.h"
#include "language/scriptsplitter.h"
#include "language/semanticanalysis.h"
#include "language/snapshot.h"
#include "support/benchsupport.h"
#include "support/snapshotreader.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cstdio>

using namespace varnhold::catalog;

namespace {

// Older trees build their look-ups without this call.
template<typename S> auto buildIndexesIfAny(S &snapshot, int) -> decltype(snapshot.buildIndexes(), void())
{
    snapshot.buildIndexes();
}
template<typename S> void buildIndexesIfAny(S &, long) { }

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16);
}

QByteArray spansText(const std::vector<SemanticSpan> &spans)
{
    QByteArray out;
    for (const SemanticSpan &s : spans)
        out += QByteArray::number(s.kind) + ' ' + QByteArray::number(s.start) + ' ' + QByteArray::number(s.length) + ' '
            + s.text.toUtf8() + ' ' + QByteArray::number(s.oid) + ' ' + QByteArray::number(int(s.relkind)) + '\n';
    return out;
}

QByteArray completionText(const Completion &c)
{
    QByteArray out = QByteArray::number(int(c.context)) + ' ' + QByteArray::number(c.replaceStart) + ' '
        + QByteArray::number(c.replaceEnd) + ' ' + c.prefix.toUtf8() + '\n';
    for (const CompletionItem &item : c.items)
        out += QByteArray::number(int(item.kind)) + '|' + item.text.toUtf8() + '|' + item.insertText.toUtf8() + '|'
            + item.detail.toUtf8() + '|' + QByteArray::number(item.cursorOffset) + '|' + QByteArray::number(item.score)
            + '\n';
    return out;
}

// The byte range of `before` lines before the line of pos and `after` lines
// from it on, as the editor asks for the lines it shows.
std::pair<qint64, qint64> linesAround(const QByteArray &text, qint64 pos, int before, int after)
{
    qint64 from = std::clamp(pos, qint64(0), qint64(text.size()));
    for (int line = 0; line <= before && from > 0; ++line)
        from = text.lastIndexOf('\n', from - 1);
    from = from > 0 ? from + 1 : 0;
    qint64 to = pos;
    for (int line = 0; line < after && to >= 0; ++line)
        to = text.indexOf('\n', to + 1);
    return { from, to < 0 ? text.size() : to };
}

// One edit of the kinds that move statement ends: typing, deleting, a
// semicolon, a quote, a parenthesis or a comment opened, a meta-command, COPY.
QByteArray edited(const QByteArray &text, qint64 pos, int kind)
{
    QByteArray result = text;
    switch (kind) {
    case 0:
        return result.insert(pos, 'x');
    case 1:
        return result.remove(pos, 1);
    case 2:
        return result.insert(pos, ';');
    case 3:
        return result.insert(pos, '\n');
    case 4: {
        const qint64 semicolon = text.indexOf(';', pos);
        return semicolon < 0 ? result : result.remove(semicolon, 1);
    }
    case 5:
        return result.insert(pos, "$$");
    case 6:
        return result.insert(pos, '\'');
    case 7:
        return result.insert(pos, '(');
    case 8:
        return result.insert(pos, "\\");
    case 9:
        return result.insert(pos, "/*");
    case 10:
        return result.insert(pos, "\nCOPY x FROM stdin;\n");
    default: {
        const qint64 end = text.indexOf('\n', pos);
        return result.remove(pos, (end < 0 ? text.size() : end + 1) - pos);
    }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: languagedump OUTPUT [CARET_STRIDE]\n");
        return 2;
    }
    const int stride = argc > 2 ? std::max(1, atoi(argv[2])) : 16;
    QString error;
    std::shared_ptr<const Snapshot> real = varnhold::test::readSnapshot(varnhold::test::serverConninfo(), {}, &error);
    if (!real) {
        std::fprintf(stderr, "languagedump: %s\n", qPrintable(error));
        return 1;
    }
    Snapshot snapshot = *real;
    snapshot.searchPath << QStringLiteral("public") << QStringLiteral("app");
    const QString schemas[] = { QStringLiteral("public"), QStringLiteral("app"), QStringLiteral("archive") };
    for (int i = 0; i < 20'000; ++i) {
        Snapshot::Relation relation;
        relation.oid = uint(1'000'000 + i);
        relation.schema = schemas[i % 3];
        // Names the scripts use now and then (t1, foo, ...) come up among them.
        relation.name = i < 26 ? QString(QChar('a' + i)) : QStringLiteral("t%1").arg(i - 25);
        relation.relkind = "rvmfp"[i % 5];
        for (int c = 0; c < 20; ++c)
            relation.columns.push_back({ c == 0 ? QStringLiteral("id") : QStringLiteral("c%1").arg(c),
                                         c % 3 ? QStringLiteral("integer") : QStringLiteral("text") });
        snapshot.relations.push_back(std::move(relation));
    }
    buildIndexesIfAny(snapshot, 0);

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "languagedump: cannot write %s\n", argv[1]);
        return 1;
    }
    const auto scripts = varnhold::bench::regressionScripts();
    if (scripts.empty()) {
        std::fprintf(stderr, "languagedump: no regression scripts (VARNHOLD_REGRESS_SQL)\n");
        return 1;
    }
    qint64 answers = 0;
    for (const auto &script : scripts) {
        const QByteArray name = script.name.toUtf8();
        const QByteArray &text = script.text;
        // The whole script, then windows of 60 lines, as an editor scrolls.
        const std::vector<SemanticSpan> whole = analyze(text, &snapshot, 0, -1);
        out.write(name + " analyze whole " + QByteArray::number(qint64(whole.size())) + ' ' + digest(spansText(whole))
                  + '\n');
        const std::vector<SemanticSpan> bare = analyze(text, nullptr, 0, -1);
        out.write(name + " analyze without catalog " + QByteArray::number(qint64(bare.size())) + ' '
                  + digest(spansText(bare)) + '\n');
        qint64 from = 0;
        while (from < text.size()) {
            qint64 to = from;
            for (int line = 0; line < 60 && to >= 0; ++line)
                to = text.indexOf('\n', to + 1);
            if (to < 0)
                to = text.size();
            const std::vector<SemanticSpan> part = analyze(text, &snapshot, from, to);
            out.write(name + " analyze " + QByteArray::number(from) + '-' + QByteArray::number(to) + ' '
                      + QByteArray::number(qint64(part.size())) + ' ' + digest(spansText(part)) + '\n');
            from = to + 1;
            ++answers;
        }
        // Edits at a dozen places, each answered right after the text before
        // it was: the lines around the edit and the whole text; then the
        // original again, around the edit and at the end.
        const qint64 tail = std::max<qint64>(0, text.lastIndexOf('\n', text.size() - 2));
        for (int e = 0; e < 12; ++e) {
            const qint64 pos = text.size() * (e + 1) / 13;
            const QByteArray changed = edited(text, pos, e);
            const QByteArray place = name + " edit " + QByteArray::number(e) + " at " + QByteArray::number(pos);
            const auto around = linesAround(changed, pos, 50, 110);
            const std::vector<SemanticSpan> near = analyze(changed, &snapshot, around.first, around.second);
            out.write(place + " around " + QByteArray::number(qint64(near.size())) + ' ' + digest(spansText(near))
                      + '\n');
            const std::vector<SemanticSpan> all = analyze(changed, &snapshot, 0, -1);
            out.write(place + " whole " + QByteArray::number(qint64(all.size())) + ' ' + digest(spansText(all)) + '\n');
            const auto back = linesAround(text, pos, 50, 110);
            const std::vector<SemanticSpan> undone = analyze(text, &snapshot, back.first, back.second);
            const std::vector<SemanticSpan> end = analyze(text, &snapshot, linesAround(text, tail, 100, 1).first, -1);
            out.write(place + " undone " + QByteArray::number(qint64(undone.size())) + ' ' + digest(spansText(undone))
                      + ' ' + QByteArray::number(qint64(end.size())) + ' ' + digest(spansText(end)) + '\n');
            ++answers;
        }
        // Completion at the end of every stride-th token of each statement.
        const std::vector<varnhold::script::Segment> segments = varnhold::script::splitScript(text);
        int counter = 0;
        for (const varnhold::script::Segment &segment : segments) {
            if (segment.kind != varnhold::script::Statement)
                continue;
            const QByteArray statement = text.mid(segment.offset, segment.length);
            varnhold::sql::ScanState state;
            for (const varnhold::sql::Token &token : varnhold::sql::tokenize(statement, &state)) {
                if (token.kind == varnhold::sql::TokenKind::Whitespace || ++counter % stride)
                    continue;
                const qint64 caret = token.offset + token.length;
                const Completion answer = complete(statement, caret, snapshot);
                out.write(name + " complete " + QByteArray::number(segment.offset + caret) + ' '
                          + QByteArray::number(qint64(answer.items.size())) + ' ' + digest(completionText(answer))
                          + '\n');
                ++answers;
            }
        }
    }
    std::printf("languagedump: %lld answers from %zu scripts\n", answers, scripts.size());
    return 0;
}
